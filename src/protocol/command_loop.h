// The main thread's life: announce, read command lines, dispatch them.
#pragma once

#include <istream>

constexpr const char* kEngineName = "Quillmoor";
constexpr const char* kEngineVersion = "5.0.11";

// Runs until END or the end of input; returns the process exit status (0).
int CommandLoop(std::istream& in);
