// The picture type a file name asks for, and what is said of one that asks for none.
#include "app/plots/picture_type.h"

#include <gtest/gtest.h>

namespace kelta {
namespace {

TEST(PictureType, TheExtensionInAnyCaseNamesTheType) {
  const struct {
    const char* path;
    std::optional<PictureType> type;
  } cases[] = {
      {"betas.png", PictureType::Png},
      {"dir/betas.PNG", PictureType::Png},
      {"betas.svg", PictureType::Svg},
      {"betas.Pdf", PictureType::Pdf},
      {"betas.tar.pdf", PictureType::Pdf},
      {"betas.jpg", std::nullopt},
      {"betas", std::nullopt},
      {"betas.", std::nullopt},
      {"dir.png/betas", std::nullopt},
      {"dir.png\\betas", std::nullopt},
      {"betas.pngx", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pictureTypeOf(c.path), c.type) << c.path;
}

TEST(PictureType, UnknownTypeMessageNamesTheFileAndTheExtensions) {
  EXPECT_EQ(unknownPictureTypeMessage("out/betas.jpg"),
            "Cannot write \"out/betas.jpg\": the file name must end in .png, .svg or .pdf");
}

}  // namespace
}  // namespace kelta
