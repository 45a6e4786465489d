/* SPDX-License-Identifier: MIT */
// The doubles themselves, with the signatures of the functions they stand
// in for; calls_table.cpp puts them into the backend's table.
#pragma once

#include <windows.h>

#include <setupapi.h>
#include <winusb.h>

namespace korvex::win32_doubles {

HDEVINFO WINAPI Class_Devs_Get(const GUID* class_guid, PCWSTR enumerator, HWND parent, DWORD flags);
BOOL WINAPI Device_Interfaces_Enum(HDEVINFO set, PSP_DEVINFO_DATA device, const GUID* class_guid,
                                   DWORD index, PSP_DEVICE_INTERFACE_DATA data);
BOOL WINAPI Interface_Detail_Get(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                 PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size,
                                 PDWORD required, PSP_DEVINFO_DATA device);
BOOL WINAPI Device_Info_List_Destroy(HDEVINFO set);

HANDLE WINAPI File_Create(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD creation, DWORD flags, HANDLE template_file);
BOOL WINAPI Handle_Close(HANDLE handle);

// The second handle in the chain: it is made from the file handle and has its own release,
// Usb_Free, apart from Handle_Close.
BOOL WINAPI Usb_Initialize(HANDLE file, PWINUSB_INTERFACE_HANDLE usb);
BOOL WINAPI Usb_Free(WINUSB_INTERFACE_HANDLE usb);
BOOL WINAPI Usb_Pipe_Abort(WINUSB_INTERFACE_HANDLE usb, UCHAR pipe);
BOOL WINAPI Usb_Pipe_Flush(WINUSB_INTERFACE_HANDLE usb, UCHAR pipe);
BOOL WINAPI Usb_Pipe_Reset(WINUSB_INTERFACE_HANDLE usb, UCHAR pipe);
BOOL WINAPI Usb_Pipe_Policy_Set(WINUSB_INTERFACE_HANDLE usb, UCHAR pipe, ULONG policy, ULONG length,
                                PVOID value);
// Write and read share one signature, so swapping them in the table would still compile.
BOOL WINAPI Usb_Pipe_Write(WINUSB_INTERFACE_HANDLE usb, UCHAR pipe, PUCHAR buffer, ULONG length,
                           PULONG moved, LPOVERLAPPED overlapped);
BOOL WINAPI Usb_Pipe_Read(WINUSB_INTERFACE_HANDLE usb, UCHAR pipe, PUCHAR buffer, ULONG length,
                          PULONG moved, LPOVERLAPPED overlapped);

}  // namespace korvex::win32_doubles
