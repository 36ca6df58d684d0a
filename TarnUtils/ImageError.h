// The error every image layer throws for a problem with an image or an image file.
#pragma once

#include <stdexcept>

namespace TarnUtils {

// A problem with an image or an image file, with a message fit to show a user.
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace TarnUtils
