/*
 * Keeps named metrics in memory and writes them out as Prometheus text. A Registry holds its
 * entries in registration order, each one a family of labelled children or a callback read at
 * rendering. Callers get a child through With, which passes to Find, and then update it with
 * relaxed atomic operations. Render walks the entries and prints what each metric holds at that
 * moment. The registry's mutex guards the entry list and a family's own mutex guards the creation
 * of children, while walking a family's list needs no family lock.
 */
#include "lib/metrics/metrics.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

#include "lib/utils/number_format.h"

namespace metrics {

// One more counter than there are bounds: the last takes values above every bound. make_unique
// value-initialises the array, so the counts start at zero.
Histogram::Histogram(const std::vector<double>& bounds)
    : bounds_(bounds),
      counts_(std::make_unique<std::atomic<uint64_t>[]>(bounds.size() + 1)) {}

// Adds v to exactly one bucket; Read does the summing up. The strict comparison makes bounds
// inclusive: with {0.1, 1}, the value 0.1 goes to index 0, 0.5 to index 1 and 7 to index 2, the
// one past the bounds. The scan relies on ascending bounds.
void Histogram::Observe(double v) {
  // A dozen bounds: a linear scan beats a binary search here.
  size_t i = 0;
  while (i < bounds_.size() && v > bounds_[i]) ++i;
  counts_[i].fetch_add(1, std::memory_order_relaxed);
  sum_.fetch_add(v, std::memory_order_relaxed);
}

// Turns per-bucket counts into running totals: counts 2, 1, 1 become 2, 3, 4. The loads are
// separate, so an observation made meanwhile may show in the sum and not in the buckets, or the
// other way round, but the totals never decrease along the bounds.
Histogram::Snapshot Histogram::Read() const {
  Snapshot s;
  uint64_t running = 0;
  for (size_t i = 0; i <= bounds_.size(); ++i) {
    running += counts_[i].load(std::memory_order_relaxed);
    s.cumulative.push_back(running);
  }
  s.sum = sum_.load(std::memory_order_relaxed);
  return s;
}

const std::vector<double>& DefaultLatencyBuckets() {
  static const std::vector<double> kBuckets = {
      0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
      0.05,   0.1,     0.25,   0.5,   1,      2.5,   5,    10};
  return kBuckets;
}

// Both overloads reduce to a pointer and a count, so the search exists once, in Find.
template <class T>
T& Family<T>::With(std::initializer_list<std::string_view> values) {
  return Find(values.begin(), values.size());
}

template <class T>
T& Family<T>::With(const std::vector<std::string_view>& values) {
  return Find(values.data(), values.size());
}

// Searches without the lock first, then again under it, because another thread may have added the
// same child in between. The returned reference stays valid for the family's life, as children are
// neither moved nor removed before the destructor.
template <class T>
T& Family<T>::Find(const std::string_view* values, size_t n) {
  auto matches = [&](const Child* c) {
    if (c->values.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
      if (c->values[i] != values[i]) return false;
    }
    return true;
  };
  // This acquire pairs with the release store below, so a child reached here is fully built. Its
  // next pointer can be plain because it does not change after publication.
  for (Child* c = head_.load(std::memory_order_acquire); c; c = c->next) {
    if (matches(c)) return c->metric;
  }
  std::lock_guard<std::mutex> lock(mu_);
  Child* head = head_.load(std::memory_order_acquire);
  for (Child* c = head; c; c = c->next) {
    if (matches(c)) return c->metric;
  }
  // The views do not own their text, so the child needs its own strings to outlive the call.
  std::vector<std::string> copy(values, values + n);
  copy.resize(labels_.size());  // a short list leaves labels empty
  Child* child;
  // Only Histogram can be constructed from bounds; the other branch must be dropped at compile
  // time, or Counter and Gauge would not build.
  if constexpr (std::is_same_v<T, Histogram>) {
    child = new Child(std::move(copy), bounds_);
  } else {
    child = new Child(std::move(copy));
  }
  // Link before publishing: a reader that saw the new head without its next pointer would miss all
  // older children.
  child->next = head;
  head_.store(child, std::memory_order_release);
  return child->metric;
}

template <class T>
std::vector<const typename Family<T>::Child*> Family<T>::Children() const {
  std::vector<const Child*> out;
  for (const Child* c = head_.load(std::memory_order_acquire); c; c = c->next) {
    out.push_back(c);
  }
  // New children go in at the head, so adding a, b, c leaves the list as c, b, a; reversing
  // restores creation order.
  std::reverse(out.begin(), out.end());
  return out;
}

// Takes no lock, so no other thread may still use the family or a reference to one of its metrics.
template <class T>
Family<T>::~Family() {
  Child* c = head_.load(std::memory_order_acquire);
  while (c != nullptr) {
    Child* next = c->next;
    delete c;
    c = next;
  }
}

// The member templates are defined in this file alone, so other files can link only against the
// types instantiated here.
template class Family<Counter>;
template class Family<Gauge>;
template class Family<Histogram>;

namespace {

// Label values escape backslash, double quote and line feed.
void AppendEscaped(std::string& out, std::string_view v) {
  // Going byte by byte is enough for UTF-8, as no byte of a multi-byte character equals one of
  // these three.
  for (char c : v) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
}

// Help texts escape backslash and line feed.
void AppendHelp(std::string& out, std::string_view v) {
  for (char c : v) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
}

void AppendNumber(std::string& out, double v) {
  utils::AppendShortestFloat(out,
                             v);  // "+Inf", "-Inf", "NaN" as the format wants
}

// `{a="x",b="y"}` plus an optional extra pair (the histogram's le); nothing
// when there are no labels at all.
void AppendLabels(std::string& out, const std::vector<std::string>& names,
                  const std::vector<std::string>& values,
                  std::string_view extra_name = {},
                  std::string_view extra_value = {}) {
  // A histogram without labels still gets braces, for example {le="0.1"}.
  if (names.empty() && extra_name.empty()) return;
  out += '{';
  bool first = true;
  for (size_t i = 0; i < names.size(); ++i) {
    if (!first) out += ',';
    first = false;
    out += names[i];
    out += "=\"";
    // Find resizes a new child's values to the number of labels, so values[i] exists for each
    // name.
    AppendEscaped(out, values[i]);
    out += '"';
  }
  if (!extra_name.empty()) {
    if (!first) out += ',';
    out += extra_name;
    out += "=\"";
    // Appended without escaping: the caller passes only a formatted number or +Inf.
    out += extra_value;
    out += '"';
  }
  out += '}';
}

void AppendHeader(std::string& out, std::string_view name,
                  std::string_view help, std::string_view type) {
  out += "# HELP ";
  out += name;
  out += ' ';
  AppendHelp(out, help);
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// The header is written even when the family has no children yet, so the name is listed before its
// first use.
template <class T>
void RenderSimple(std::string& out, const Family<T>& f, std::string_view type) {
  AppendHeader(out, f.name(), f.help(), type);
  for (const auto* c : f.Children()) {
    out += f.name();
    AppendLabels(out, f.labels(), c->values);
    out += ' ';
    AppendNumber(out, c->metric.Value());
    out += '\n';
  }
}

void RenderHistogram(std::string& out, const HistogramFamily& f) {
  AppendHeader(out, f.name(), f.help(), "histogram");
  for (const auto* c : f.Children()) {
    // One snapshot serves all of this child's lines, so _count, taken from the last running total,
    // equals the +Inf bucket even while other threads observe.
    const Histogram::Snapshot s = c->metric.Read();
    const auto& bounds = c->metric.bounds();
    for (size_t i = 0; i <= bounds.size(); ++i) {
      std::string le;
      if (i < bounds.size()) {
        AppendNumber(le, bounds[i]);
      } else {
        le = "+Inf";
      }
      out += f.name();
      out += "_bucket";
      AppendLabels(out, f.labels(), c->values, "le", le);
      out += ' ';
      utils::AppendInt(out, static_cast<int64_t>(s.cumulative[i]));
      out += '\n';
    }
    out += f.name();
    out += "_sum";
    AppendLabels(out, f.labels(), c->values);
    out += ' ';
    AppendNumber(out, s.sum);
    out += '\n';
    out += f.name();
    out += "_count";
    AppendLabels(out, f.labels(), c->values);
    out += ' ';
    utils::AppendInt(out, static_cast<int64_t>(s.cumulative.back()));
    out += '\n';
  }
}

// Serves callback counters as well as gauges; type holds the word printed on the TYPE line.
struct GaugeFunc {
  std::string name, help, type;
  std::function<double()> read;
};

}  // namespace

// Families sit behind unique_ptr because their mutex and atomic head cannot be moved. It also
// keeps references handed out by the registry valid when entries_ grows.
struct Registry::Entry {
  std::variant<std::unique_ptr<CounterFamily>, std::unique_ptr<GaugeFamily>,
               std::unique_ptr<HistogramFamily>, GaugeFunc>
      item;
  const std::string& name() const {
    return std::visit(
        [](const auto& v) -> const std::string& {
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, GaugeFunc>) {
            return v.name;
          } else {
            return v->name();
          }
        },
        item);
  }
};

// The constructor and destructor are defined after Entry because unique_ptr needs the complete
// type to delete it.
Registry::Registry() = default;

Registry::~Registry() = default;

// The family named `name`, or a new one made from the arguments (only
// evaluated then, after `name` was compared, so they may move from it).
#define MOSVEK_METRICS_ADD(Type, ...)                                    \
  std::lock_guard<std::mutex> lock(mu_);                                 \
  for (auto& e : entries_) {                                             \
    if (auto* p = std::get_if<std::unique_ptr<Type>>(&e->item);          \
        p != nullptr && (*p)->name() == name) {                          \
      return **p;                                                        \
    }                                                                    \
  }                                                                      \
  auto family = std::unique_ptr<Type>(new Type(__VA_ARGS__));            \
  Type& ref = *family;                                                   \
  entries_.push_back(std::make_unique<Entry>(Entry{std::move(family)})); \
  return ref;

CounterFamily& Registry::AddCounter(std::string name, std::string help,
                                    std::vector<std::string> labels) {
  // The empty last argument is the bounds, which only histograms use. The macro calls new directly
  // since make_unique has no access to Family's private constructor.
  MOSVEK_METRICS_ADD(CounterFamily, std::move(name), std::move(help),
                     std::move(labels), {});
}

GaugeFamily& Registry::AddGauge(std::string name, std::string help,
                                std::vector<std::string> labels) {
  MOSVEK_METRICS_ADD(GaugeFamily, std::move(name), std::move(help),
                     std::move(labels), {});
}

// For a histogram name already registered, the first help, labels and bounds stay and the new ones
// are ignored.
HistogramFamily& Registry::AddHistogram(std::string name, std::string help,
                                        std::vector<std::string> labels,
                                        std::vector<double> bounds) {
  MOSVEK_METRICS_ADD(HistogramFamily, std::move(name), std::move(help),
                     std::move(labels), std::move(bounds));
}

#undef MOSVEK_METRICS_ADD

void Registry::AddGaugeFunc(std::string name, std::string help,
                            std::function<double()> read) {
  AddFunc(std::move(name), std::move(help), "gauge", std::move(read));
}

void Registry::AddCounterFunc(std::string name, std::string help,
                              std::function<double()> read) {
  AddFunc(std::move(name), std::move(help), "counter", std::move(read));
}

// If any entry already has the name, it stays and read is dropped, so repeating a registration
// adds nothing.
void Registry::AddFunc(std::string name, std::string help, std::string type,
                       std::function<double()> read) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& e : entries_) {
    if (e->name() == name) return;
  }
  entries_.push_back(std::make_unique<Entry>(Entry{GaugeFunc{
      std::move(name), std::move(help), std::move(type), std::move(read)}}));
}

// Holds the registry's mutex throughout, callbacks included, so a read function must not register
// in or render this same registry. With can still create children meanwhile, as it takes only the
// family's mutex.
std::string Registry::Render() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::string out;
  for (const auto& e : entries_) {
    if (auto* c = std::get_if<std::unique_ptr<CounterFamily>>(&e->item)) {
      RenderSimple(out, **c, "counter");
    } else if (auto* g = std::get_if<std::unique_ptr<GaugeFamily>>(&e->item)) {
      RenderSimple(out, **g, "gauge");
    } else if (auto* h =
                   std::get_if<std::unique_ptr<HistogramFamily>>(&e->item)) {
      RenderHistogram(out, **h);
    } else {
      const auto& f = std::get<GaugeFunc>(e->item);
      AppendHeader(out, f.name, f.help, f.type);
      out += f.name;
      out += ' ';
      AppendNumber(out, f.read());
      out += '\n';
    }
  }
  return out;
}

Registry& Default() {
  static Registry* registry = new Registry;  // never destroyed: used until exit
  return *registry;
}

}  // namespace metrics
