// Replacing a whole output folder at once.
#pragma once

#include <string>

namespace gbakiln::platform {

// Puts the folder `fresh` in place of `target`: when `target` exists the two
// are exchanged in one step (afterwards `fresh` names the old folder),
// otherwise `fresh` is renamed to `target`. False with a message on failure;
// nothing is changed then.
bool replace_directory(const std::string& fresh, const std::string& target, std::string* error);

// Removes a folder and everything below it; quiet about what is missing.
void remove_tree(const std::string& path);

}  // namespace gbakiln::platform
