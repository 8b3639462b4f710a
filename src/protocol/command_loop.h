// The main thread's life: announce, read command lines, dispatch them.
#pragma once

#include <istream>
#include <string>

constexpr const char* kEngineName = "Quillmoor";
constexpr const char* kEngineVersion = "5.0.11";

// Whether `word` (upper case) is a command the loop knows.
bool IsCommandWord(const std::string& word);

// Runs until END or the end of input; returns the process exit status (0).
int CommandLoop(std::istream& in);
