/*
 * Checks the hash against fixed answers first, then the digest of a maths directory, then the
 * recorded return that is tied to that digest. The later tests build on the earlier ones: the
 * directory digest is compared with Sha256Hex of the joined contents, and the record carries a
 * digest from MathsDigest. Both directory tests write their own small files under the test temp
 * directory and remove them at the end.
 */
#include "src/MOSVEK/config/digest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "src/MOSVEK/config/expected_rtp.h"

namespace config {
namespace {

// Known answers around the padding boundaries (55, 56 and 64 bytes fill the
// last block differently) and over several blocks.
TEST(Sha256Hex, KnownAnswers) {
  // Five runs of all 256 byte values make 1280 bytes, exactly 20 blocks of 64. They include zero
  // bytes and values above 127, so a hash that stopped at a zero or sign-extended a char would
  // give another answer.
  std::string blocks;
  for (int i = 0; i < 5; ++i) {
    for (int b = 0; b < 256; ++b) blocks += static_cast<char>(b);
  }
  // Padding adds one marker byte and an 8-byte length: 55 + 9 = 64 still fits one block, while 56
  // bytes need a second.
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
    // Each file holds its own name, so the joined text below shows the order of hashing. The
    // temporary stream closes at the end of the statement, before the digest reads the file.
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

// A record is used only for the files it was measured on; one for other
// files, or one that does not read, is a problem; none at all is not.
TEST(ExpectedRtp, IsUsedOnlyForTheFilesItWasRecordedFor) {
  const std::filesystem::path dir =
      std::filesystem::path(testing::TempDir()) / "expected_rtp_test_maths";
  std::filesystem::create_directories(dir);
  for (const char* name : {"gameConf.json", "oddConf.json", "rtp_100.json",
                           "rtp_sample_buyfree.json"}) {
    std::ofstream(dir / name) << "{}";
  }
  ExpectedRtpRead none = ReadExpectedRtp(dir.string());
  EXPECT_TRUE(none.absent);
  EXPECT_FALSE(none.value);

  ExpectedRtp e;
  // Taken after the four files are written, since the record is accepted only while their bytes
  // stay the same.
  e.digest = *MathsDigest(dir.string());
  e.rtp = 0.96;
  e.low = 0.9595;
  e.high = 0.9605;
  // Above the range of a 32-bit integer, so a narrowed count would not survive the round trip.
  e.spins = 3000000000;
  e.seed = 42;
  e.choose = "raining";
  e.returnFactor = 0.98;
  std::ofstream(dir / kExpectedRtpFile) << ExpectedRtpJson(e);
  ExpectedRtpRead read = ReadExpectedRtp(dir.string());
  ASSERT_TRUE(read.value) << read.problem;
  EXPECT_EQ(read.value->rtp, 0.96);
  EXPECT_EQ(read.value->high, 0.9605);
  EXPECT_EQ(read.value->spins, 3000000000);
  EXPECT_EQ(read.value->choose, "raining");

  // One trailing space leaves the JSON value as it was but changes the hashed bytes, which is
  // enough to reject the record.
  std::ofstream(dir / "oddConf.json", std::ios::app) << " ";
  read = ReadExpectedRtp(dir.string());
  EXPECT_FALSE(read.value);
  EXPECT_FALSE(read.absent);
  EXPECT_NE(read.problem.find("other maths files"), std::string::npos)
      << read.problem;

  // A record lacking members, a text that is not JSON, and an empty file. Each is refused before
  // the digests are compared, and none counts as absent because the file exists.
  for (const char* broken : {"{\"rtp\":0.96}", "not json", ""}) {
    std::ofstream(dir / kExpectedRtpFile) << broken;
    read = ReadExpectedRtp(dir.string());
    EXPECT_FALSE(read.value) << broken;
    EXPECT_FALSE(read.absent) << broken;
    EXPECT_NE(read.problem.find(kExpectedRtpFile), std::string::npos)
        << read.problem;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace config
