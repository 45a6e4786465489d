/* SPDX-License-Identifier: MIT */
// What the record command's loop drives: the events of the streams into
// files, each unit's own file or one file of a group.
#pragma once

#include <cstddef>

#include "stream_reader.h"

namespace korvex::tool {

class EventRecorder {
public:
    virtual ~EventRecorder() = default;

    // What one event means for the files; false with the exit code in
    // *code when the recording cannot go on.
    virtual bool Take(const stream::Event& event, int* code) = 0;
    // Writes every file's end and metadata, and commits it.
    virtual int Finish(bool interrupted) = 0;
    // Puts what was written on disk, while the stream may have paused.
    virtual bool Flush_If_Due(int* code) = 0;
    // Puts everything written on disk now (before it is acknowledged).
    virtual bool Flush_All(int* code) = 0;

    virtual bool Any() const = 0;  // a file was opened
    // Nothing more can be written, whatever arrives.
    virtual bool Done() const { return false; }
    virtual std::size_t Gap_Count() const = 0;
    virtual std::size_t Refused_Count() const = 0;
};

}  // namespace korvex::tool
