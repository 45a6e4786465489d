// libkorvex_sim.so takes all of its code whole from the core and backend
// archives; CMake still wants one source file of the shared library's own.
