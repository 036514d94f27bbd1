// The engine core against the server's engine: both fed the same seeded
// draws, spin after spin, through base spins, won series in both modes and
// bought bonuses, must show the same grids, wins and free-spin documents and
// leave the random streams at the same point; the reply's image and the
// stored document written from the core's values must equal the server
// engine's, byte for byte.
//
// Five models share a million spins in an optimised build (about 6 s here);
// a Debug or sanitizer build plays 20,000 (about 12 s under ASan+UBSan on a
// loaded machine), where each spin costs some hundred times more.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "lib/game/logic/slot.h"
#include "lib/game/rtp/rtp.h"
#include "lib/slots/random/irandom.h"
#include "lib/slots/random/rand_item.h"
#include "pb/slot/slot.pb.h"
#include "src/MOSVEK/config/config_test_fixture.h"
#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/engine/core.h"
#include "src/MOSVEK/engine/referee/engine_fixture.h"
#include "src/MOSVEK/engine/referee/spin_logic.h"
#include "src/MOSVEK/engine/wire.h"
#include "src/MOSVEK/json/documents.h"
#include "src/MOSVEK/operations/play.h"

namespace {

#ifdef MOSVEK_REFEREE_SHORT
constexpr int64_t kSpins = 20'000;
#else
constexpr int64_t kSpins = 1'000'000;
#endif

using slots::random::Xoshiro256;

// Every draw the engines make, from three seeded streams: the keyed draws,
// the helper stream and the arranging draws.
class Streams final : public slots::random::IRandom {
 public:
  explicit Streams(uint64_t seed)
      : main_(seed), pro_(seed ^ 0x5bd1e995u), order_(seed ^ 0xc2b2ae3du) {}
  int64_t Intn(int64_t n, std::string_view) override {
    return static_cast<int64_t>(main_.Below(static_cast<uint64_t>(n)));
  }
  double Float64(std::string_view) override { return main_.Unit(); }
  int64_t ProIntn(int64_t n) override {
    return static_cast<int64_t>(pro_.Below(static_cast<uint64_t>(n)));
  }
  uint64_t OrderDraw(uint64_t n) override { return order_.Below(n); }
  // The next value of each stream, drawn from copies: equal when both
  // engines took the same number of draws from each.
  std::string Position() const {
    Xoshiro256 a = main_, b = pro_, c = order_;
    return std::to_string(a()) + "/" + std::to_string(b()) + "/" +
           std::to_string(c());
  }

 private:
  Xoshiro256 main_;
  Xoshiro256 pro_;
  Xoshiro256 order_;
};

// Keeps the server engine's image of the spin.
class Capture : public handle::SpinObserver {
 public:
  void OnImages(const json::List<json::ImagePtr>& images, int32_t,
                bool) override {
    image = images.empty() ? nullptr : images.back();
  }
  bool WantsSpinList() const override { return false; }
  json::ImagePtr image;
};

// The first difference between the server engine's image and the core's,
// or "".
std::string CompareImage(const json::ImagesItem& old, const engine::Image& im) {
  std::ostringstream d;
  const engine::Grid& g = im.grid;
  if (old.Cards.size() != g.columns) return "columns";
  for (size_t x = 0; x < old.Cards.size(); ++x) {
    if (old.Cards[x].size() != g.rows[x]) d << "rows of column " << x;
    for (size_t y = 0; y < old.Cards[x].size() && d.str().empty(); ++y) {
      if (old.Cards[x][y] != g.cells[x][y]) d << "cell " << x << "," << y;
    }
    if (!d.str().empty()) return d.str();
  }
  if (old.WinGold != im.win) d << "win " << old.WinGold << " vs " << im.win;
  if (old.TotalWinGold != im.totalWin) d << " total " << old.TotalWinGold;
  if (old.TumbleWinGold != im.tumbleWin) d << " tumble " << old.TumbleWinGold;
  if (old.FreeGold != im.scatterPay) d << " scatter pay " << old.FreeGold;
  if (old.FreeSpins != im.freeSpins) d << " free spins " << old.FreeSpins;
  if (old.WonFreeSpins != im.wonFreeSpins) d << " won " << old.WonFreeSpins;
  if (old.MaxWin != im.maxWin) d << " maxWin " << old.MaxWin;
  if (old.ScatterCount != im.scatters) d << " scatters " << old.ScatterCount;
  if (old.Mul != 1) d << " mul " << old.Mul;
  if (old.WinCombo.present() != im.evaluated) d << " evaluated";
  if (old.WinCombo.size() != im.winCount) {
    d << " wins " << old.WinCombo.size() << " vs " << im.winCount;
    return d.str();
  }
  for (size_t i = 0; i < im.winCount; ++i) {
    const json::WinCombo& c = old.WinCombo[i];
    const engine::Win& w = im.wins[i];
    if (c.Card != w.symbol || c.Ways != w.ways || c.Mul != w.mul ||
        c.WinGold != w.pay) {
      d << " win " << i << ": " << c.Card << " x" << c.Ways << " *" << c.Mul
        << " " << c.WinGold << " vs " << int{w.symbol} << " x" << w.ways << " *"
        << w.mul << " " << w.pay;
    }
  }
  return d.str();
}

// The first difference between the session's document and the core's
// series, or "".
std::string CompareSeries(const logic::Slot& slot, const engine::Series& s) {
  json::CustomData doc;
  if (!slot.Data.Get().empty()) {
    const utils::Status read = json::UnmarshalJSON(slot.Data.Get(), &doc);
    if (!read.ok()) return "document: " + read.message();
  }
  std::ostringstream d;
  if (slot.FgCount.Get() != s.spinsLeft) d << " left " << slot.FgCount.Get();
  if (slot.Status.Get() != s.stage) d << " stage " << slot.Status.Get();
  if (doc.Tw != s.seriesWin) d << " Tw " << doc.Tw << " vs " << s.seriesWin;
  if (doc.Sstw != s.lastWin) d << " Sstw " << doc.Sstw << " vs " << s.lastWin;
  if (doc.Fsci != s.mode) d << " Fsci " << doc.Fsci;
  if (doc.ScatterNum != s.waiting) d << " ScatterNum " << doc.ScatterNum;
  if (doc.ScatterCount != s.scatters) d << " ScatterCount";
  if (doc.Idx != s.reelConfig) d << " Idx " << doc.Idx;
  if (doc.SpinImage.empty() == s.triggerHeld) d << " SpinImage";
  if (doc.StickyWilds.size() != s.stickyCount) {
    d << " sticky wilds " << doc.StickyWilds.size() << " vs "
      << int{s.stickyCount};
  } else {
    for (size_t i = 0; i < s.stickyCount; ++i) {
      const json::StickyWildInfo& w = doc.StickyWilds[i];
      if (w.CardValue != s.sticky[i].code || w.X != s.sticky[i].x ||
          w.Y != s.sticky[i].y) {
        d << " sticky wild " << i;
      }
    }
  }
  return d.str();
}

// How a model is played.
struct Play {
  double bet = 1;
  double rtp = 0;        // session Rtp; 0 leaves the default
  int64_t buyEvery = 0;  // every n-th stake is a bought bonus (0: none)
  int64_t spins = 0;
  bool capped = false;  // rounds reach the model's win cap
};

// What a run went through, so that it shows it met every path.
struct Seen {
  int64_t sticky = 0, raining = 0, bought = 0, capped = 0, wins = 0;
};

// Plays `play.spins` spins of the loaded maths on both engines from `seed`,
// stopping at the first difference.
void Referee(const Play& play, uint64_t seed, Seen& seen) {
  const config::Maths maths = config::LoadedMaths();
  utils::Expected<engine::Model> model = engine::Model::Of(maths);
  ASSERT_TRUE(model.ok()) << model.status().message();
  Streams oldDraws(seed);
  Streams coreDraws(seed);
  std::shared_ptr<logic::Slot> slot = logic::New("MOSVEK", "referee");
  if (play.rtp > 0) slot->Rtp.Set(play.rtp);
  engine::Series series;
  engine::Image image;
  json::List<json::ImagePtr> triggers;  // the document's trigger images
  std::string document;
  int64_t played = 0;
  int64_t stakes = 0;
  int64_t modes = 0;
  std::string where;
  bool boughtSeries = false;

  auto spin = [&](int64_t kind) {
    ++played;
    where = "spin " + std::to_string(played) + " kind " + std::to_string(kind);
    spin::SpinLogicReq req;
    req.set_bet(play.bet);
    req.set_stype(static_cast<int32_t>(kind));
    Capture capture;
    const spin::SpinLogicRet ret =
        handle::SpinLogicRealAxis(maths, *slot, req, oldDraws, &capture);
    slot->Data.Set(ret.data());
    slot->FgCount.Set(ret.fgcount());
    slot->Status.Set(ret.status());
    const bool wasFree = series.spinsLeft > 0;
    const utils::Expected<engine::Result> r = engine::PlaySpin(
        *model, {kind, play.bet, rtp::GetRtp(*slot)}, series, coreDraws, image);
    ASSERT_TRUE(r.ok()) << where << ": " << r.status().message();
    ASSERT_NE(capture.image, nullptr) << where;
    ASSERT_EQ(CompareImage(*capture.image, image), "") << where;
    ASSERT_EQ(CompareSeries(*slot, series), "") << where;
    // What the reply and the session would store, written from the core.
    const json::ImagePtr shown = engine::WireImage(maths, *r->reels, image);
    ASSERT_TRUE(*shown == *capture.image) << where;
    engine::KeepTriggers(*r, wasFree, shown, triggers);
    ASSERT_TRUE(
        json::MarshalJSON(engine::WireDocument(series, triggers), &document));
    ASSERT_EQ(document, ret.data()) << where;
    ASSERT_EQ(ret.win(), r->win) << where;
    ASSERT_EQ(ret.mul(), r->mul) << where;
    ASSERT_EQ(ret.maxwin(), r->maxWin) << where;
    ASSERT_EQ(slot->Select.Get() == -1, r->seriesEnded) << where;
    ASSERT_EQ(oldDraws.Position(), coreDraws.Position()) << where;
    slot->Select.Set(0);
    if (kind == config::kBoughtTrigger) ++seen.bought;
    if (kind == config::kFreeSpin || kind == config::kBoughtFree) {
      ++(series.mode == config::kStickyMode ? seen.sticky : seen.raining);
    }
    seen.capped += r->maxWin ? 1 : 0;
    seen.wins += image.winCount;
  };

  while (played < play.spins) {
    ++stakes;
    const bool buy = play.buyEvery > 0 && stakes % play.buyEvery == 0;
    boughtSeries = buy;
    spin(buy ? config::kBoughtTrigger : config::kBaseSpin);
    if (::testing::Test::HasFatalFailure()) return;
    while (slot->Status.Get() == config::kModeAwaited) {
      const int64_t mode =
          modes++ % 2 == 0 ? config::kStickyMode : config::kRainingMode;
      slot::PlayerSelectReq req;
      req.set_select(static_cast<int32_t>(mode));
      slot::PlayerSelectRet ret;
      mosvek::SelectMode(*slot, req, ret);
      ASSERT_TRUE(engine::ChooseMode(*model, mode, series).ok()) << where;
      ASSERT_EQ(CompareSeries(*slot, series), "") << where << " mode choice";
      while (slot->FgCount.Get() > 0) {
        spin(boughtSeries ? config::kBoughtFree : config::kFreeSpin);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// Writes the configuration tests' small model (rows up to four, every strip
// with a scatter, spawn tables for both modes) into a folder, `gameConf`
// replacing its gameConf.json when given.
std::string WriteFixture(const std::string& gameConf) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("engine_referee_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::pair<const char*, std::string> files[] = {
      {config::kGameConfFile, gameConf},
      {config::kOddConfFile, config::fixture::OddConf()},
      {config::kReelConfigFiles[0], config::fixture::Rtp100()},
      {config::kReelConfigFiles[1], config::fixture::RtpBuyFree()}};
  for (const auto& [name, text] : files) {
    std::ofstream(dir / name) << text;
  }
  return dir.string();
}

// Wild-heavy strips paying every symbol, every grid drawn from the reels:
// many wins with several multipliers, and a cap of 20 bets that rounds
// reach.
void InstallWildModel() {
  config::ReelInfo reels =
      engine_fixture::MakeReels({{1, 13, 2, 12, 3, 13, 1, 4},
                                 {13, 1, 2, 13, 3, 12, 14, 4, 5},
                                 {2, 13, 1, 15, 12, 3, 4},
                                 {1, 14, 12, 2, 13, 5, 6, 7, 1},
                                 {13, 3, 1, 12, 2, 15, 8},
                                 {1, 2, 13, 12, 3, 4, 5, 6}},
                                {1, 2, 3, 2, 1, 1}, {5, 3, 2});
  reels.StickyWildHit = {{4, {0.1, 0.3}}, {5, {0.2}}, {6, {0.4}}, {0, {0.2}}};
  reels.StickyWildHitWeight = {{4, {2, 1}}, {5, {1}}, {6, {1}}, {0, {1}}};
  reels.RainingWildHit = {0, 1, 3, 6};
  reels.RainingWildWeight = {4, 3, 2, 1};
  config::updateReelWeight(reels);
  engine_fixture::Install(reels);
  config::GameConfigs.MaxWin = 20;
}

struct ModelRun {
  const char* name;
  std::function<bool()> install;  // false when the maths did not load
  Play play;
};

TEST(EngineReferee, SameDrawsGiveTheSameSpinsOnEveryModel) {
  const std::string fixture = WriteFixture(config::fixture::GameConf());
  const std::string gameConf = config::fixture::GameConf();
  const std::string capped =
      gameConf.substr(0, gameConf.rfind('}')) + R"(,"maxWin":4})";
  const ModelRun runs[] = {
      {"shipped, bet 1",
       [] {
         return config::InitFromDir(MOSVEK_SOURCE_DIR "/config/mosvek").ok();
       },
       {1, 0, 40, kSpins * 4 / 10}},
      {"shipped, bet 0.3, rtp 0.95",
       [] {
         return config::InitFromDir(MOSVEK_SOURCE_DIR "/config/mosvek").ok();
       },
       {0.3, 0.95, 7, kSpins * 2 / 10}},
      {"configuration fixture, bet 2.5",
       [&] { return config::InitFromDir(fixture).ok(); },
       {2.5, 1, 5, kSpins / 10}},
      {"configuration fixture capped at 4 bets",
       [&] { return config::InitFromDir(WriteFixture(capped)).ok(); },
       {1.7, 0, 3, kSpins / 10, true}},
      {"wild-heavy fixture capped at 20 bets",
       [] {
         InstallWildModel();
         return true;
       },
       {0.2, 0.92, 6, kSpins * 2 / 10, true}},
  };
  uint64_t seed = 20261218;
  for (const ModelRun& m : runs) {
    SCOPED_TRACE(m.name);
    ASSERT_TRUE(m.install()) << "maths did not load";
    Seen seen;
    Referee(m.play, seed++, seen);
    if (HasFatalFailure()) return;
    EXPECT_GT(seen.sticky, 0);
    EXPECT_GT(seen.raining, 0);
    EXPECT_GT(seen.bought, 0);
    EXPECT_GT(seen.wins, 0);
    if (m.play.capped) {
      EXPECT_GT(seen.capped, 0);
    }
  }
}

// The checks of the core's maths: a model whose grids its fixed arrays
// cannot hold is refused before any spin.
TEST(EngineReferee, ModelRefusesGridsTooLargeForTheCore) {
  struct Case {
    const char* name;
    std::function<void(config::ReelInfo&)> spoil;
  } cases[] = {
      {"seven columns", [](config::ReelInfo& r) { r.Reel.push_back({1}); }},
      {"eight rows",
       [](config::ReelInfo& r) { r.RowWeight = {1, 1, 1, 1, 1, 1, 1}; }},
      {"code 64", [](config::ReelInfo& r) { r.Reel[2][0] = 64; }},
  };
  for (const Case& c : cases) {
    config::ReelInfo reels =
        engine_fixture::MakeReels(engine_fixture::Uniform(1, 2, 3, 4, 5, 6));
    engine_fixture::Install(reels);
    ASSERT_TRUE(engine::Model::Of(config::LoadedMaths()).ok()) << c.name;
    c.spoil(config::ReelConfigs[1]->FreeRain);
    EXPECT_FALSE(engine::Model::Of(config::LoadedMaths()).ok()) << c.name;
  }
}

// A failed spin leaves the series as it was.
TEST(EngineReferee, FailedSpinChangesNothing) {
  config::ReelConfigs.clear();
  ASSERT_FALSE(engine::Model::Of(config::LoadedMaths()).ok());
  // A model checked before its reel configurations went away.
  engine_fixture::Install(
      engine_fixture::MakeReels(engine_fixture::Uniform(1, 1, 1, 1, 1, 1)));
  const utils::Expected<engine::Model> model =
      engine::Model::Of(config::LoadedMaths());
  ASSERT_TRUE(model.ok());
  config::ReelConfigs.clear();
  engine::Series series;
  series.spinsLeft = 3;
  series.stage = config::kModeChosen;
  series.seriesWin = 2.5;
  const engine::Series before = series;
  engine::Image image;
  Streams draws(1);
  const std::string position = draws.Position();
  const utils::Expected<engine::Result> r =
      engine::PlaySpin(*model, {config::kFreeSpin, 1, 1}, series, draws, image);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(series, before);
  EXPECT_EQ(draws.Position(), position);
}

}  // namespace
