// The series as a session stores it: the free-spin document (its trigger
// images and the series' values), with the session's count of free spins
// left and its series stage kept beside it. Read where a stored document
// arrives, written (wire.h) where the store or a reply needs the text.
//
//   json::CustomData doc;  // read from the session's text
//   utils::Expected<engine::StoredSeries> s =
//       engine::SeriesOf(std::move(doc), fgCount, status);
//   if (!s.ok()) refuse(s.status());
//   engine::PlaySpin(model, request, s->series, rng, image);
//
// Pure functions of their arguments; safe on any number of threads.
#ifndef MOSVEK_SRC_MOSVEK_ENGINE_DOCUMENT_H_
#define MOSVEK_SRC_MOSVEK_ENGINE_DOCUMENT_H_

#include <cstdint>

#include "lib/utils/status.h"
#include "src/MOSVEK/engine/types.h"
#include "src/MOSVEK/json/documents.h"

namespace engine {

// A series with the trigger images its document lists.
struct StoredSeries {
  Series series;
  json::List<json::ImagePtr> triggers;  // absent until a first series won
};

// The series of document `doc` in a session with `spinsLeft` free spins
// left and series stage `stage`. Fails when a remembered wild lies outside
// the grid a spin can show (column 0-5, row 0-6), its code is not a byte or
// more wilds are remembered than the grid has cells: such a document was not
// written by this game.
utils::Expected<StoredSeries> SeriesOf(json::CustomData&& doc,
                                       int64_t spinsLeft, int64_t stage);

}  // namespace engine

#endif  // MOSVEK_SRC_MOSVEK_ENGINE_DOCUMENT_H_
