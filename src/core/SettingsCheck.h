#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qs::SettingsCheck {

// The keys settings.json may hold, in the template's order. A key "//" is a
// comment and is never reported.
const std::vector<std::string_view>& knownKeys();

// What is wrong with settings text, in words for the user: the first syntax
// error with its line and column ("line 4, column 1: a comma before '}'"),
// or else every top-level key the program does not know, with the known key it
// resembles. Empty when nothing is wrong. It never changes what is read: a file
// with a syntax error gives the defaults, an unknown key is ignored.
std::vector<std::string> problems(std::string_view text);

// The same for the file at path; empty when there is no such file or it is
// larger than Settings::kMaxFileBytes (loading says so itself).
std::vector<std::string> problemsInFile(const std::string& path);

}  // namespace qs::SettingsCheck
