/*
 * Compares the JSON writer's output byte for byte with literal strings, so a change in member
 * order, omission, number form or whitespace breaks a test. Write and WriteOne expect success and
 * return the text, leaving each test to fill a record and state the document it should give.
 * WinningImage builds a fully populated image used by both the nested-list test and the failure
 * test. The last tests cover what happens to the caller's buffer on failure and on repeated calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "src/MOSVEK/json/documents.h"

namespace json {
namespace {

std::string Write(const CustomData& d) {
  std::string out, err;
  // A failure is reported with the writer's message but does not stop the test; the comparison
  // then sees an empty string, as MarshalJSON clears its output on failure.
  EXPECT_TRUE(MarshalJSON(d, &out, &err)) << err;
  return out;
}

std::string Write(const Images& images) {
  std::string out, err;
  EXPECT_TRUE(MarshalJSON(images, &out, &err)) << err;
  return out;
}

// Goes through AppendJSON because MarshalJSON covers just the two whole documents, not the records
// inside them.
template <class T>
std::string WriteOne(const T& v) {
  std::string out, err;
  EXPECT_TRUE(AppendJSON(out, v, &err)) << err;
  return out;
}

TEST(WriterTest, NumberForms) {
  struct Case {
    double value;
    const char* text;
  };
  // The cases sit on both sides of each switch to exponent form: 999999 and 0.0001 stay plain,
  // 1000000 and 0.00001 do not. Exponents carry a sign and at least two digits, negative zero
  // keeps its sign, and 0.1 + 0.2 needs all 17 digits to read back as the same double. The last
  // two are the smallest and largest positive finite doubles.
  const Case cases[] = {
      {0, "0"},
      {20, "20"},
      {0.5, "0.5"},
      {123456, "123456"},
      {1000000, "1e+06"},
      {2500000, "2.5e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {999999, "999999"},
      {123456.75, "123456.75"},
      {-1.5, "-1.5"},
      {-0.0, "-0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e+21"},
      {1.25e-7, "1.25e-07"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) {
    // The number travels inside a whole document, so the text around it is checked as well.
    CustomData d;
    d.Sstw = c.value;
    std::string want =
        std::string("{\"Tw\":0,\"Sstw\":") + c.text +
        ",\"Fsci\":0,\"Fsmi\":0,\"SpinImage\":null,\"scatterNum\":0,"
        "\"scatterCount\":0,\"Idx\":0}";
    EXPECT_EQ(Write(d), want) << c.text;
  }
}

TEST(WriterTest, LosingBaseSpinDocument) {
  // A default record still writes its zeros, and its absent SpinImage becomes null; stickyWilds is
  // the one member left out.
  EXPECT_EQ(Write(CustomData{}),
            "{\"Tw\":0,\"Sstw\":0,\"Fsci\":0,\"Fsmi\":0,\"SpinImage\":null,"
            "\"scatterNum\":0,\"scatterCount\":0,\"Idx\":0}");
}

// Symbol 3 over three columns through a wild: four ways, multiplier 3, and a
// second group through a plain 3 with multiplier 1.
ImagePtr WinningImage() {
  auto img = std::make_shared<ImagesItem>();
  // Each inner list is a column. The first three hold two 3s, a wild 14 beside a 3, and two 3s, so
  // going through either middle card gives 2 * 1 * 2 = 4 ways.
  img->Cards = Cards{{3, 3, 12}, {14, 3}, {3, 9, 3}, {2, 4}, {5, 6, 7}, {8, 9}};
  img->WinGold = 8;
  img->TumbleWinGold = 0;
  img->FreeGold = 0.25;
  img->FreeSpins = 0;
  img->WonFreeSpins = false;
  // The union of both combos' positions, each as column then row: the five of the first combo plus
  // {1, 1} from the second.
  img->WinCards =
      List<List<int64_t>>{{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 1}, {1, 1}};
  img->Mul = 1;
  img->FreeMul = 1;
  img->TotalWinGold = 8;
  // The amounts agree with WinGold: 2 * 3 + 2 * 1 = 8. The final 0 in each combo is Count, which
  // the writer omits when zero.
  img->WinCombo = List<WinCombo>{
      {3, List<CardPos>{{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 1}}, 2, 3, 4, 0},
      {3, List<CardPos>{{0, 0}, {1, 1}, {2, 0}, {2, 2}, {0, 1}}, 2, 1, 4, 0},
  };
  return img;
}

TEST(WriterTest, ImageListWithCombos) {
  Images images;
  images.Si = List<ImagePtr>{WinningImage()};
  // Members that WinningImage never sets, such as gainedFreeSpins and maxWin, still appear with
  // their zero values; omission depends on the member table, not on a value being zero.
  EXPECT_EQ(
      Write(images),
      "{\"si\":[{\"cards\":[[3,3,12],[14,3],[3,9,3],[2,4],[5,6,7],[8,9]],"
      "\"winGold\":8,\"tumbleWinGold\":0,\"freeGold\":0.25,\"freeSpins\":0,"
      "\"gainedFreeSpins\":0,\"wonFreeSpins\":false,"
      "\"winCards\":[[0,0],[1,0],[2,0],[2,2],[0,1],[1,1]],\"mul\":1,"
      "\"freeMul\":1,"
      "\"totalWinGold\":8,\"winCombo\":["
      "{\"card\":3,\"winPos\":[{\"x\":0,\"y\":0},{\"x\":1,\"y\":0},{\"x\":2,"
      "\"y\":0},"
      "{\"x\":2,\"y\":2},{\"x\":0,\"y\":1}],\"winGold\":2,\"mul\":3,\"ways\":4}"
      ","
      "{\"card\":3,\"winPos\":[{\"x\":0,\"y\":0},{\"x\":1,\"y\":1},{\"x\":2,"
      "\"y\":0},"
      "{\"x\":2,\"y\":2},{\"x\":0,\"y\":1}],\"winGold\":2,\"mul\":1,\"ways\":4}"
      "],"
      "\"maxWin\":false,\"isFree\":false,\"ScatterCount\":0}]}");
}

TEST(WriterTest, ComboCountOnlyWhenSet) {
  WinCombo combo{7, List<CardPos>{{0, 1}}, 0.5, 2, 4, 0};
  EXPECT_EQ(WriteOne(combo),
            "{\"card\":7,\"winPos\":[{\"x\":0,\"y\":1}],\"winGold\":0.5,"
            "\"mul\":2,\"ways\":4}");
  // Only Count changes, so the added member at the end is the whole difference between the two
  // texts.
  combo.Count = 2;
  EXPECT_EQ(WriteOne(combo),
            "{\"card\":7,\"winPos\":[{\"x\":0,\"y\":1}],\"winGold\":0.5,"
            "\"mul\":2,\"ways\":4,"
            "\"count\":2}");
}

TEST(WriterTest, StickyWildsOnlyWhenNotEmpty) {
  const std::string without =
      "{\"Tw\":1.5,\"Sstw\":0,\"Fsci\":1,\"Fsmi\":0,\"SpinImage\":[],"
      "\"scatterNum\":1,"
      "\"scatterCount\":4,\"Idx\":1}";
  CustomData d;
  d.Tw = 1.5;
  d.Fsci = 1;
  d.SpinImage = List<ImagePtr>::Empty();
  d.ScatterNum = 1;
  d.ScatterCount = 4;
  d.Idx = 1;
  EXPECT_EQ(Write(d), without);
  // Absent and empty both leave stickyWilds out, whereas the empty SpinImage above is written as
  // brackets.
  d.StickyWilds = List<StickyWildInfo>::Empty();
  EXPECT_EQ(Write(d), without);
  // Once filled, the member appears at its table position, between scatterNum and scatterCount,
  // not at the end.
  d.StickyWilds = List<StickyWildInfo>{{14, 2, 3}};
  EXPECT_EQ(Write(d),
            "{\"Tw\":1.5,\"Sstw\":0,\"Fsci\":1,\"Fsmi\":0,\"SpinImage\":[],"
            "\"scatterNum\":1,"
            "\"stickyWilds\":[{\"cardValue\":14,\"x\":2,\"y\":3}],"
            "\"scatterCount\":4,\"Idx\":1}");
}

TEST(WriterTest, AbsentListsAreNullExistingOnesBrackets) {
  ImagesItem img;
  img.WinGold = 1000000;
  img.Mul = 1;
  img.FreeMul = 1;
  // One column of each kind: filled, absent and existing but empty, giving [1,2], null and [].
  img.Cards = Cards{{1, 2}, List<int64_t>{}, List<int64_t>::Empty()};
  img.WinCards = List<List<int64_t>>::Empty();
  const std::string prefix =
      "{\"cards\":[[1,2],null,[]],\"winGold\":1e+06,\"tumbleWinGold\":0,"
      "\"freeGold\":0,"
      "\"freeSpins\":0,\"gainedFreeSpins\":0,\"wonFreeSpins\":false,"
      "\"winCards\":[],"
      "\"mul\":1,\"freeMul\":1,\"totalWinGold\":0,\"winCombo\":";
  const std::string suffix =
      ",\"maxWin\":false,\"isFree\":false,\"ScatterCount\":0}";
  EXPECT_EQ(WriteOne(img), prefix + "null" + suffix);
  img.WinCombo = List<WinCombo>::Empty();
  EXPECT_EQ(WriteOne(img), prefix + "[]" + suffix);

  Images images;
  EXPECT_EQ(Write(images), "{\"si\":null}");
  images.Si = List<ImagePtr>::Empty();
  EXPECT_EQ(Write(images), "{\"si\":[]}");
  // The list exists and holds one absent image, so null appears inside the brackets instead of
  // replacing them.
  images.Si = List<ImagePtr>{nullptr};
  EXPECT_EQ(Write(images), "{\"si\":[null]}");
}

TEST(WriterTest, NonFiniteNumberFailsTheDocument) {
  struct Case {
    double value;
    const char* error;
  };
  const Case cases[] = {
      {std::numeric_limits<double>::quiet_NaN(),
       "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(),
       "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(),
       "json: unsupported value: -Inf"},
  };
  for (const Case& c : cases) {
    // Deep inside the image list and inside the document.
    auto img = WinningImage();
    // The value sits in the second combo, so the failure has to carry out through two lists and
    // their records. The image is built anew for each case, so no change leaks into the next.
    img->WinCombo[1].WinGold = c.value;
    Images images;
    images.Si = List<ImagePtr>{img};
    // The old content shows that a failed call empties the output and leaves neither stale nor
    // partial text.
    std::string out = "stale", err;
    EXPECT_FALSE(MarshalJSON(images, &out, &err));
    EXPECT_EQ(err, c.error);
    EXPECT_EQ(out, "");

    CustomData d;
    d.Tw = c.value;
    // Without this, the next check on err could pass on the message left by the first call.
    err.clear();
    EXPECT_FALSE(MarshalJSON(d, &out, &err));
    EXPECT_EQ(err, c.error);
  }
}

TEST(WriterTest, MarshalReplacesAppendAppends) {
  std::string buffer;
  CustomData d;
  ASSERT_TRUE(MarshalJSON(d, &buffer));
  d.Idx = 1;
  // The second call reuses a filled buffer; if it appended, two documents would stand in a row.
  // Neither call passes an error string, which the writer allows.
  ASSERT_TRUE(MarshalJSON(d, &buffer));
  EXPECT_EQ(buffer,
            "{\"Tw\":0,\"Sstw\":0,\"Fsci\":0,\"Fsmi\":0,\"SpinImage\":null,"
            "\"scatterNum\":0,\"scatterCount\":0,\"Idx\":1}");
  // AppendJSON must keep the text already in the buffer, so the prefix has to survive.
  std::string joined = "x=";
  ASSERT_TRUE(AppendJSON(joined, CardPos{3, -4}));
  EXPECT_EQ(joined, "x={\"x\":3,\"y\":-4}");
}

}  // namespace
}  // namespace json
