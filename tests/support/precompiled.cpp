// The unit that carries the test executables' precompiled headers (tests/CMakeLists.txt); it has
// no code of its own.
