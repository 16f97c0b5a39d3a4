// Commands that zoral prints for the user to run: quoted for a POSIX shell, and naming the
// command as the user ran it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zoral::app {

// `word` as one word of a POSIX shell command line: as it stands when it holds only
// characters no shell treats specially, else in single quotes (a quote inside as '\'').
std::string ShellQuote(std::string_view word);

// The command as the user ran it (main's argv[0]), quoted; "zoral" until it is set.
void SetCommandName(std::string_view argv0);
const std::string& CommandName();

// A command to paste: the command as the user ran it, then `words`, each quoted as one word.
std::string PastedCommand(const std::vector<std::string>& words);

// Of `candidates`, the one nearest to what the user typed (fewest letters inserted, removed,
// changed or swapped), or "" when none is near enough to be what was meant.
std::string Nearest(std::string_view given, const std::vector<std::string>& candidates);

}  // namespace zoral::app
