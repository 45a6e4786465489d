// SPDX-License-Identifier: MIT
// A Korvex shared library takes all of its code whole from the core and
// backend archives; CMake still wants one source file of the library's own.
