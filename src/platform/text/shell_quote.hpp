#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// The text as one word for a POSIX shell: unchanged when it is made only of
// characters no shell treats specially (letters, digits and "_./-+,:@%="),
// else in single quotes with each "'" written as '\''. A name pasted into a
// command this way can never run anything.
std::string shell_quote(std::string_view text);

}  // namespace platform::text
