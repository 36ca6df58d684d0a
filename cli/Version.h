// The text tarnutil-cli --version prints.
#pragma once

#include <string>

namespace TarnCli {

// The program's version on the first line ("tarnutil-cli 0.3.0"), then the libraries that
// read and write PNG, JPEG and TIFF files with the versions loaded at run time, the vector
// level the fast routes chose on this processor, and the copyright and licence lines.
std::string VersionText();

}  // namespace TarnCli
