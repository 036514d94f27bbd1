// The wire documents written from the core's values: an image as the spin
// reply's `spinList` shows it, and the free-spin document the session
// stores. Written only where a reply or a stored record needs text; the core
// itself never builds them.
//
//   json::ImagePtr shown = engine::WireImage(maths, reels, image, bet);
//   json::CustomData doc = engine::WireDocument(series, triggers);
//
// Pure functions of their arguments; safe on any number of threads.
#ifndef MOSVEK_SRC_MOSVEK_ENGINE_WIRE_H_
#define MOSVEK_SRC_MOSVEK_ENGINE_WIRE_H_

#include "src/MOSVEK/config/game_config.h"
#include "src/MOSVEK/engine/types.h"
#include "src/MOSVEK/json/documents.h"

namespace engine {

// The image of a spin played with `reels` at `bet`, as the reply writes it:
// the grid, the amounts of `image`, and for an evaluated grid its wins with
// the cells of their ways (`WinPos`, `WinCards`). A bought trigger's image
// lists no cells and no wins (written null).
json::ImagePtr WireImage(const config::Maths& maths,
                         const config::ReelInfo& reels, const Image& image);

// The free-spin document of `series`; `triggers` is the document's list of
// trigger images (absent until a first series was won).
json::CustomData WireDocument(const Series& series,
                              const json::List<json::ImagePtr>& triggers);

// Keeps the document's trigger images after a spin that `played` (a free
// spin when `wasFree`) and showed `shown`: a won series keeps its trigger,
// an ended one lets its trigger go.
void KeepTriggers(const Result& played, bool wasFree,
                  const json::ImagePtr& shown,
                  json::List<json::ImagePtr>& triggers);

}  // namespace engine

#endif  // MOSVEK_SRC_MOSVEK_ENGINE_WIRE_H_
