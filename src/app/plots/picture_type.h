#pragma once
// The picture files a plot is written to, told apart by the file name's extension.
#include <optional>
#include <string>
#include <string_view>

namespace kelta {

enum class PictureType { Png, Svg, Pdf };

// The type a file name asks for by its extension (any case): .png, .svg or .pdf.
std::optional<PictureType> pictureTypeOf(std::string_view path);
// What is said of a file name that asks for none of them.
std::string unknownPictureTypeMessage(const std::string& path);

}  // namespace kelta
