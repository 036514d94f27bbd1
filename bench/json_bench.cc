// Writing and reading the documents of one free spin: the image list sent to
// the client and the free-spin document stored in the session and read back
// on the next spin.
#include <benchmark/benchmark.h>

#include <string>

#include "src/MOSVEK/json/documents.h"

namespace {

// A 6x5 grid with four winning combinations over fifteen cells.
json::ImagePtr MakeImage(int seed) {
  // The seed shifts cards, amounts and counts, so images built with different seeds differ while
  // keeping the same shape.
  auto img = std::make_shared<json::ImagesItem>();
  img->Cards = json::Cards::Empty();
  for (int x = 0; x < 6; ++x) {
    json::List<int64_t> column = json::List<int64_t>::Empty();
    // Card values stay within 1 to 15 and wrap: with seed 0, column 2 ends at 15 and column 3
    // starts again at 1.
    for (int y = 0; y < 5; ++y) column.push_back(1 + (x * 5 + y + seed) % 15);
    img->Cards.push_back(column);
  }
  img->WinCards = json::List<json::List<int64_t>>::Empty();
  img->WinCombo = json::List<json::WinCombo>::Empty();
  for (int c = 0; c < 4; ++c) {
    json::WinCombo combo;
    combo.Card = 1 + c + seed;
    combo.WinPos = json::List<json::CardPos>::Empty();
    for (int x = 0; x < 4; ++x) {
      combo.WinPos.push_back({x, (c + x) % 5});
      // Four combinations of four positions make 16; the test drops only the last (c = 3, x = 3).
      // The 15 kept are distinct, since within a column each c gives another row.
      if (c * 4 + x < 15)
        img->WinCards.push_back(json::List<int64_t>{x, (c + x) % 5});
    }
    combo.WinGold = 0.35 * (c + 1) + seed;
    combo.Mul = c % 2 == 0 ? 1 : 3;
    combo.Ways = 2 + c;
    img->WinCombo.push_back(std::move(combo));
  }
  img->WinGold = 12.35 + seed;
  img->TumbleWinGold = 4.2;
  img->FreeSpins = 7 - seed;
  img->Mul = 1;
  img->FreeMul = 1;
  img->TotalWinGold = 105.75 + seed;
  return img;
}

json::CustomData MakeDocument() {
  json::CustomData d;
  d.Tw = 105.75;
  d.Sstw = 12.35;
  d.Fsci = 1;
  d.SpinImage =
      json::List<json::ImagePtr>{MakeImage(0), MakeImage(1), MakeImage(2)};
  d.ScatterNum = 2;
  d.StickyWilds = json::List<json::StickyWildInfo>::Empty();
  // The last two values pair up without repeating until i = 20, so the ten entries differ: i = 0
  // gives {13, 1, 0}, i = 9 gives {13, 2, 4}.
  for (int i = 0; i < 10; ++i)
    d.StickyWilds.push_back({13 + i % 3, 1 + i % 4, i % 5});
  d.ScatterCount = 4;
  d.Idx = 1;
  return d;
}

void BM_WriteFreeSpinDocument(benchmark::State& state) {
  json::CustomData d = MakeDocument();
  // Declared outside the loop so that later writes can reuse the storage it has grown.
  std::string buffer;
  for (auto _ : state) {
    json::MarshalJSON(d, &buffer);
    benchmark::DoNotOptimize(buffer.data());
  }
  // The last write's size stands for every iteration, as the document never changes.
  state.SetBytesProcessed(state.iterations() * buffer.size());
  state.counters["bytes"] = buffer.size();
}
BENCHMARK(BM_WriteFreeSpinDocument);

void BM_WriteImageList(benchmark::State& state) {
  json::Images images;
  images.Si = json::List<json::ImagePtr>{MakeImage(0)};
  std::string buffer;
  for (auto _ : state) {
    json::MarshalJSON(images, &buffer);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * buffer.size());
  state.counters["bytes"] = buffer.size();
}
BENCHMARK(BM_WriteImageList);

void BM_ReadFreeSpinDocument(benchmark::State& state) {
  std::string text;
  // Written once before the loop, so only reading is timed.
  json::MarshalJSON(MakeDocument(), &text);
  for (auto _ : state) {
    // A fresh document each time keeps one read's lists from carrying over into the next;
    // constructing and destroying it is timed too.
    json::CustomData d;
    const utils::Status read = json::UnmarshalJSON(text, &d);
    benchmark::DoNotOptimize(d.Idx);
    if (!read.ok()) state.SkipWithError(read.message().c_str());
  }
  state.SetBytesProcessed(state.iterations() * text.size());
  state.counters["bytes"] = text.size();
}
BENCHMARK(BM_ReadFreeSpinDocument);

}  // namespace

BENCHMARK_MAIN();
