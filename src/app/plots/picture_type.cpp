/*
 * Maps the ending of a path to a picture format, and words the message for a path that has none of
 * the known endings.
 */
#include "app/plots/picture_type.h"

#include <algorithm>
#include <cctype>

#include "common/format.h"

namespace kelta {

std::optional<PictureType> pictureTypeOf(std::string_view path) {
  // In "run.v2/beta" a separator follows the last dot, so there is no extension; "beta." gives an
  // empty one, which matches nothing below.
  const size_t dot = path.find_last_of('.');
  // A dot in a directory's name is no extension.
  if (dot == std::string_view::npos || path.find_first_of("/\\", dot) != std::string_view::npos)
    return std::nullopt;
  std::string extension(path.substr(dot + 1));
  // tolower is undefined for negative values, hence the unsigned char.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == "png") return PictureType::Png;
  if (extension == "svg") return PictureType::Svg;
  if (extension == "pdf") return PictureType::Pdf;
  return std::nullopt;
}

std::string unknownPictureTypeMessage(const std::string& path) {
  return format("Cannot write \"%s\": the file name must end in .png, .svg or .pdf", path.c_str());
}

}  // namespace kelta
