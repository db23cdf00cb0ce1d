#pragma once
// Runs a Python program as the reference for a test: the query lines go to
// its standard input, its output lines come back (line ends removed). Empty
// when python3 cannot be run.

#include <string>
#include <vector>

// program: a file under the source tree (relative to ZT_SOURCE_DIR) when it
// ends in ".py", else Python code passed with -c. args follow it.
std::vector<std::string> RunPythonOracle(const std::string& program, const std::vector<std::string>& args,
                                         const std::vector<std::string>& lines);

// Bytes as lower-case hex and back, for passing arbitrary bytes on a line.
std::string ToHex(const std::string& bytes);
std::string FromHex(const std::string& hex);
