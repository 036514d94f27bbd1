#include "src/MOSVEK/config/digest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace config {
namespace {

// Known answers around the padding boundaries (55, 56 and 64 bytes fill the
// last block differently) and over several blocks.
TEST(Sha256Hex, KnownAnswers) {
  std::string blocks;
  for (int i = 0; i < 5; ++i) {
    for (int b = 0; b < 256; ++b) blocks += static_cast<char>(b);
  }
  const std::pair<std::string, const char*> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(55, 'a'),
       "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'),
       "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'),
       "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {blocks,
       "d414b085826eb06778483ba35564dc849e643359f69ed9747878ba6e54985bed"},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(Sha256Hex(text), want) << text.size() << " bytes";
  }
}

// The four files in loading order, and a missing one named.
TEST(MathsDigest, HashesTheFourFilesInOrderAndNamesAMissingOne) {
  const std::filesystem::path dir =
      std::filesystem::path(testing::TempDir()) / "digest_test_maths";
  std::filesystem::create_directories(dir);
  const char* names[] = {"gameConf.json", "oddConf.json", "rtp_100.json",
                         "rtp_sample_buyfree.json"};
  for (const char* name : names) {
    std::ofstream(dir / name) << name;
  }
  utils::Expected<std::string> d = MathsDigest(dir.string());
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, Sha256Hex("gameConf.jsonoddConf.jsonrtp_100.json"
                          "rtp_sample_buyfree.json"));
  std::filesystem::remove(dir / "rtp_100.json");
  utils::Expected<std::string> missing = MathsDigest(dir.string());
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.status().message().find("rtp_100.json"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace config
