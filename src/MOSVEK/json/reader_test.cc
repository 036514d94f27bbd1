/*
 * Checks the free-spin document reader from both sides: records written by MarshalJSON must read
 * back equal, and hand-written texts must be accepted or refused as listed. RoundTrip and
 * ExpectSame carry the first kind, with FullImage supplying a richly filled nested record. The
 * second kind runs tables of texts through UnmarshalJSON and looks at what is left in the record,
 * also after an error. A last test covers key matching on its own.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "src/MOSVEK/json/documents.h"
#include "src/MOSVEK/json/value_reader.h"

namespace json {
namespace {

// Deep equality: image references compare by the images they point to.
bool SameImages(const List<ImagePtr>& a, const List<ImagePtr>& b) {
  if (a.present() != b.present() || a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Two null entries match and one null against an image does not, which also keeps the
    // dereferences below valid.
    if ((a[i] == nullptr) != (b[i] == nullptr)) return false;
    if (a[i] != nullptr && !(*a[i] == *b[i])) return false;
  }
  return true;
}

// The two amounts are compared by their bits, because == would take -0.0 and 0.0 as equal. Doubles
// inside images go through the record's own ==, which does not tell those two apart.
void ExpectSame(const CustomData& a, const CustomData& b) {
  EXPECT_EQ(std::bit_cast<uint64_t>(a.Tw), std::bit_cast<uint64_t>(b.Tw));
  EXPECT_EQ(std::bit_cast<uint64_t>(a.Sstw), std::bit_cast<uint64_t>(b.Sstw));
  EXPECT_EQ(a.Fsci, b.Fsci);
  EXPECT_EQ(a.Fsmi, b.Fsmi);
  EXPECT_TRUE(SameImages(a.SpinImage, b.SpinImage));
  EXPECT_EQ(a.ScatterNum, b.ScatterNum);
  EXPECT_EQ(a.StickyWilds, b.StickyWilds);
  EXPECT_EQ(a.ScatterCount, b.ScatterCount);
  EXPECT_EQ(a.Idx, b.Idx);
}

// The checks here do not stop the caller, so after a failure it still gets `back`, with whatever
// was read. Each call reads into a new record because the reader expects a zeroed one.
CustomData RoundTrip(const CustomData& d) {
  std::string text, err;
  EXPECT_TRUE(MarshalJSON(d, &text, &err)) << err;
  CustomData back;
  EXPECT_TRUE(UnmarshalJSON(text, &back).ok()) << text;
  return back;
}

ImagePtr FullImage() {
  auto img = std::make_shared<ImagesItem>();
  img->Cards =
      Cards{{3, 3, 12}, {14, 6}, {3, 9, 3}, {2, 4}, {5, 6, 7}, {8, 15}};
  img->WinGold = 0.6;
  img->TumbleWinGold = 0.3;
  img->FreeGold = 2.5e6;
  img->FreeSpins = 7;
  img->GainedFreeSpins = 0;
  img->WonFreeSpins = true;
  img->WinCards = List<List<int64_t>>{{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 1}};
  img->Mul = 1;
  img->FreeMul = 1;
  img->TotalWinGold = 1234.000000001;
  // In field order: symbol 3, its cells, pay 0.2, multiplier 3, 4 ways and count 2. The count must
  // not be 0, or the writer would leave that member out.
  img->WinCombo =
      List<WinCombo>{{3, List<CardPos>{{0, 0}, {1, 0}, {2, 2}}, 0.2, 3, 4, 2}};
  img->MaxWin = true;
  img->IsFree = true;
  img->ScatterCount = 4;
  return img;
}

TEST(ReaderTest, WrittenDocumentReadsBackEqual) {
  CustomData d;
  d.Tw = 12.345;
  // Negative zero has to keep its sign through the text.
  d.Sstw = -0.0;
  d.Fsci = 1;
  d.Fsmi = -3;
  auto sparse = std::make_shared<ImagesItem>();  // absent lists stay absent
  d.SpinImage = List<ImagePtr>{FullImage(), nullptr, sparse};
  d.ScatterNum = 2;
  d.StickyWilds = List<StickyWildInfo>{{13, 1, 0}, {15, 4, 3}};
  d.ScatterCount = 5;
  // The lowest int64 has a magnitude one above the highest, so it cannot be read as a positive
  // int64 and then negated.
  d.Idx = std::numeric_limits<int64_t>::min();
  ExpectSame(RoundTrip(d), d);

  // Empty lists follow two rules: SpinImage is written as [] and comes back existing, while
  // StickyWilds is left out by its omit rule and comes back absent.
  CustomData empty_lists;
  empty_lists.SpinImage = List<ImagePtr>::Empty();
  empty_lists.StickyWilds = List<StickyWildInfo>::Empty();
  CustomData back = RoundTrip(empty_lists);
  EXPECT_TRUE(back.SpinImage.present());
  EXPECT_TRUE(back.StickyWilds.is_null());  // an empty list is not written
}

TEST(ReaderTest, RandomDoublesRoundTrip) {
  // The fixed seed repeats the same sequence of bit patterns on every run.
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> money(0, 1e7);
  for (int i = 0; i < 20000; ++i) {
    double v;
    if (i % 2 == 0) {
      v = std::bit_cast<double>(rng());  // any bit pattern, all magnitudes
      // Infinities and NaN have no JSON form and the writer refuses them.
      if (!std::isfinite(v)) continue;
    } else {
      v = std::round(money(rng) * 1e9) /
          1e9;  // amounts as the engine keeps them
    }
    CustomData d;
    d.Tw = v;
    d.SpinImage = List<ImagePtr>{std::make_shared<ImagesItem>()};
    // The negated value takes the nested image's path, so both signs of each magnitude are
    // covered.
    d.SpinImage[0]->WinGold = -v;
    CustomData back = RoundTrip(d);
    ASSERT_EQ(std::bit_cast<uint64_t>(back.Tw), std::bit_cast<uint64_t>(v))
        << v;
    ASSERT_EQ(std::bit_cast<uint64_t>(back.SpinImage[0]->WinGold),
              std::bit_cast<uint64_t>(-v));
  }
}

// Texts that read without error, and what they leave in a record that
// started as `start`.
TEST(ReaderTest, AcceptedForms) {
  struct Case {
    const char* name;
    const char* text;
    // An ASSERT inside a check returns from that lambda only, so the cases after it still run.
    std::function<void(const CustomData&)> check;
  };
  // Tw 7 and two wilds differ from the defaults, so a check can tell a field that was kept from
  // one that was zeroed.
  CustomData start;
  start.Tw = 7;
  start.StickyWilds = List<StickyWildInfo>{{13, 0, 0}, {14, 1, 1}};
  const Case cases[] = {
      {"any member order", R"({"Idx":1,"Tw":2.5,"Fsci":3})",
       [](const CustomData& d) {
         EXPECT_EQ(d.Idx, 1);
         EXPECT_EQ(d.Tw, 2.5);
         EXPECT_EQ(d.Fsci, 3);
       }},
      {"later duplicate wins", R"({"Idx":1,"Idx":2})",
       [](const CustomData& d) { EXPECT_EQ(d.Idx, 2); }},
      {"null member keeps the field", R"({"Tw":null,"stickyWilds":null})",
       [](const CustomData& d) {
         EXPECT_EQ(d.Tw, 7);
         EXPECT_EQ(d.StickyWilds.size(), 2u);
       }},
      {"keys are case-sensitive", R"({"tw":3,"IDX":4,"idx":5})",
       [](const CustomData& d) {
         EXPECT_EQ(d.Tw, 7);
         // Idx still has its default, as neither "IDX" nor "idx" is taken for "Idx".
         EXPECT_EQ(d.Idx, 0);
       }},
      {"image key at top level is skipped",
       R"({"scatterCount":3,"ScatterCount":4})",
       [](const CustomData& d) { EXPECT_EQ(d.ScatterCount, 3); }},
      {"unknown members skipped whatever their value",
       R"({"a":{"b":[1,-2.5e+400,{"c":null}],"d":"x\"\u00e9"},"e":true,"f":null,"Idx":9})",
       [](const CustomData& d) { EXPECT_EQ(d.Idx, 9); }},
      {"escaped key", R"({"\u0049dx":6})",
       [](const CustomData& d) { EXPECT_EQ(d.Idx, 6); }},
      {"number forms",
       R"({"Tw":1.5e3,"Sstw":4,"Fsci":-0,"Idx":-9223372036854775808})",
       [](const CustomData& d) {
         EXPECT_EQ(d.Tw, 1500);
         EXPECT_EQ(d.Sstw, 4);
         EXPECT_EQ(d.Fsci, 0);
         EXPECT_EQ(d.Idx, std::numeric_limits<int64_t>::min());
       }},
      {"whitespace around and inside",
       " \t\r\n{ \"Idx\" : 1 ,\n\"Fsci\":2 }\n ",
       [](const CustomData& d) { EXPECT_EQ(d.Fsci, 2); }},
      {"top-level null leaves the record", " null\n",
       [](const CustomData& d) {
         EXPECT_EQ(d.Tw, 7);
         EXPECT_EQ(d.StickyWilds.size(), 2u);
       }},
      {"an array replaces the list", R"({"stickyWilds":[{"x":3}]})",
       [](const CustomData& d) {
         // The old wilds are dropped, not merged into: the entry is {0, 3, 0}, where reusing the
         // first old one would give {13, 3, 0}.
         EXPECT_EQ(d.StickyWilds, (List<StickyWildInfo>{{0, 3, 0}}));
       }},
      {"empty array is an existing empty list",
       R"({"SpinImage":[],"stickyWilds":[]})",
       [](const CustomData& d) {
         EXPECT_TRUE(d.SpinImage.present());
         EXPECT_TRUE(d.StickyWilds.present());
         EXPECT_TRUE(d.StickyWilds.empty());
       }},
      {"null elements",
       R"({"stickyWilds":[null],"SpinImage":[null,{"cards":[null,[1]],"winCards":[null],
           "winCombo":[null,{"winPos":[null]}]}]})",
       [](const CustomData& d) {
         // A null record in a list still takes a place, as an entry with default values.
         EXPECT_EQ(d.StickyWilds, (List<StickyWildInfo>{{0, 0, 0}}));
         ASSERT_EQ(d.SpinImage.size(), 2u);
         // Image entries are pointers, so here null stays a null pointer and no default image is
         // made.
         EXPECT_EQ(d.SpinImage[0], nullptr);
         const ImagesItem& img = *d.SpinImage[1];
         ASSERT_EQ(img.Cards.size(), 2u);
         // A null column is absent, which differs from an existing column without cells.
         EXPECT_TRUE(img.Cards[0].is_null());
         EXPECT_EQ(img.Cards[1], (List<int64_t>{1}));
         ASSERT_EQ(img.WinCards.size(), 1u);
         EXPECT_TRUE(img.WinCards[0].is_null());
         ASSERT_EQ(img.WinCombo.size(), 2u);
         EXPECT_EQ(img.WinCombo[0], WinCombo{});
         EXPECT_EQ(img.WinCombo[1].WinPos, (List<CardPos>{{0, 0}}));
         EXPECT_TRUE(img.WinCombo[0].WinPos.is_null());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own copy of `start`, so nothing read by one text reaches the next.
    CustomData d = start;
    const utils::Status read = UnmarshalJSON(c.text, &d);
    EXPECT_TRUE(read.ok()) << read.message();
    c.check(d);
  }
}

TEST(ReaderTest, FirstErrorStopsAndKeepsWhatWasRead) {
  CustomData d;
  std::string err =
      UnmarshalJSON(
          R"({"Tw":1.5,"SpinImage":[{"winGold":2}],"Fsci":1,"Idx":"1","scatterNum":3})",
          &d)
          .message();
  EXPECT_NE(err.find("Idx"), std::string::npos) << err;
  EXPECT_EQ(d.Tw, 1.5);
  ASSERT_EQ(d.SpinImage.size(), 1u);
  EXPECT_EQ(d.SpinImage[0]->WinGold, 2);
  EXPECT_EQ(d.Fsci, 1);
  // The string given for Idx is the error, so Idx keeps 0, and scatterNum, which comes after it,
  // is not read.
  EXPECT_EQ(d.Idx, 0);
  EXPECT_EQ(d.ScatterNum, 0);

  // Inside a list: the elements read so far stay.
  CustomData nested;
  err = UnmarshalJSON(
            R"({"SpinImage":[{"mul":1},{"cards":[[1,2],[3,"x"]],"mul":2}]})",
            &nested)
            .message();
  EXPECT_NE(err.find("SpinImage[1].cards[1][1]"), std::string::npos) << err;
  ASSERT_EQ(nested.SpinImage.size(), 2u);
  EXPECT_EQ(nested.SpinImage[0]->Mul, 1);
  // The second column was already in the list when its element "x" failed, so both columns count.
  // The "mul" after "cards" is not reached and stays 0.
  EXPECT_EQ(nested.SpinImage[1]->Cards.size(), 2u);
  EXPECT_EQ(nested.SpinImage[1]->Mul, 0);

  // Text after a complete document: the document is read, then refused.
  for (const char* text :
       {R"({"Tw":5} x)", R"({"Tw":5}})", R"({"Tw":5} {"Tw":6})"}) {
    CustomData t;
    EXPECT_FALSE(UnmarshalJSON(text, &t).ok()) << text;
    // The first object's members must be kept although the text is refused. In the last text the
    // value has to be 5, not 6, since the second object may not be read over the first.
    EXPECT_EQ(t.Tw, 5) << text;
  }
}

TEST(ReaderTest, RefusedTexts) {
  // Integer members take no fraction or exponent, so even 1e2 is refused. 9223372036854775808 is
  // one above the highest int64, and 1e400 is beyond a double, though a number of that size passes
  // inside a skipped member, as AcceptedForms shows.
  const char* texts[] = {
      // Wrong types and numbers out of range.
      R"({"Idx":"1"})",
      R"({"Tw":"1.5"})",
      R"({"Fsci":1.5})",
      R"({"Fsci":1e2})",
      R"({"Fsci":9223372036854775808})",
      R"({"Tw":1e400})",
      R"({"Tw":true})",
      R"({"SpinImage":{}})",
      R"({"SpinImage":[{"wonFreeSpins":1}]})",
      R"({"SpinImage":[{"cards":[1]}]})",
      R"({"SpinImage":[7]})",
      R"({"stickyWilds":[{"x":0.5}]})",
      // Bad syntax, also inside skipped members.
      R"({"Tw":01})",
      R"({"Tw":.5})",
      R"({"Tw":1,})",
      R"({"Tw" 1})",
      R"({"Tw":1 "Idx":2})",
      R"({"Tw":1)",
      R"({"x":[1,,2]})",
      R"({"x":nul})",
      R"({"x":-})",
      R"({"x":"\q"})",
      R"({"x":tru})",
      // Not an object, or more than one value.
      "",
      "  ",
      "[]",
      "5",
      "\"doc\"",
      "true",
      "nul",
      "null x",
      "{} {}",
  };
  // Only the refusal is checked here, not the message or what the record holds afterwards.
  for (const char* text : texts) {
    CustomData d;
    EXPECT_FALSE(UnmarshalJSON(text, &d).ok()) << text;
  }
}

// With the last argument true, letter case may differ, but an exact name wins even when it stands
// later: "AB" gives 1 although "ab" comes first. "Ab" has no exact match and takes the first
// folded one, 0. With false only exact names count, and a longer key such as "abc" matches
// nothing, giving -1.
TEST(ValueReaderTest, FoldedKeyMatchPrefersExact) {
  constexpr std::string_view names[] = {"ab", "AB", "cd"};
  EXPECT_EQ(MatchKey("AB", names, true), 1);
  EXPECT_EQ(MatchKey("Ab", names, true), 0);
  EXPECT_EQ(MatchKey("CD", names, true), 2);
  EXPECT_EQ(MatchKey("CD", names, false), -1);
  EXPECT_EQ(MatchKey("abc", names, true), -1);
}

}  // namespace
}  // namespace json
