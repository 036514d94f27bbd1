// Counters, gauges and histograms rendered in the Prometheus text format.
//
//   metrics::Registry& r = metrics::Default();
//   metrics::CounterFamily& spins =
//       r.AddCounter("mosvek_spins_total", "Spins played.", {"kind"});
//   static metrics::Counter& base = spins.With({"base"});  // once
//   base.Inc();                                            // one atomic add
//   std::string text = r.Render();                         // for /metrics
//
// Families are registered at start-up. With() finds a child by its label
// values without a lock (children form an append-only list; only creating
// a new one takes the family's mutex), so hot paths may call it per event;
// the cheapest form keeps the returned reference. Inc/Add/Set/Observe are
// relaxed atomic operations. Everything here may be used from any thread.
// Children and families live as long as their registry; the default
// registry lives as long as the process.
#ifndef MOSVEK_LIB_METRICS_METRICS_H_
#define MOSVEK_LIB_METRICS_METRICS_H_

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace metrics {

// A value that only goes up (a count, or money summed).
class Counter {
 public:
  void Inc(double v = 1) { value_.fetch_add(v, std::memory_order_relaxed); }
  double Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0};
};

// A value that goes up and down, or is set.
class Gauge {
 public:
  void Set(double v) { value_.store(v, std::memory_order_relaxed); }
  void Add(double v) { value_.fetch_add(v, std::memory_order_relaxed); }
  double Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0};
};

// Observations counted into fixed buckets (upper bounds, ascending).
class Histogram {
 public:
  explicit Histogram(const std::vector<double>& bounds);
  void Observe(double v);

  struct Snapshot {
    std::vector<uint64_t> cumulative;  // per bound, then +Inf
    double sum = 0;
  };
  Snapshot Read() const;
  const std::vector<double>& bounds() const { return bounds_; }

 private:
  const std::vector<double> bounds_;
  std::unique_ptr<std::atomic<uint64_t>[]> counts_;  // bounds_.size() + 1
  std::atomic<double> sum_{0};
};

// Latency buckets in seconds, from 100µs to 10s.
const std::vector<double>& DefaultLatencyBuckets();

// One metric name with its children, one per combination of label values.
template <class T>
class Family {
 public:
  // Finds or creates the child for `values`, one per label name.
  // REQUIRES: as many values as label names.
  T& With(std::initializer_list<std::string_view> values);
  T& With(const std::vector<std::string_view>& values);

  struct Child {
    std::vector<std::string> values;
    T metric;
    Child* next = nullptr;
    template <class... A>
    explicit Child(std::vector<std::string> v, A&&... a)
        : values(std::move(v)), metric(std::forward<A>(a)...) {}
  };
  // Children oldest first.
  std::vector<const Child*> Children() const;

  // Frees the children with the family.
  ~Family();

  const std::string& name() const { return name_; }
  const std::string& help() const { return help_; }
  const std::vector<std::string>& labels() const { return labels_; }

 private:
  friend class Registry;
  Family(std::string name, std::string help, std::vector<std::string> labels,
         std::vector<double> bounds)
      : name_(std::move(name)),
        help_(std::move(help)),
        labels_(std::move(labels)),
        bounds_(std::move(bounds)) {}
  T& Find(const std::string_view* values, size_t n);

  const std::string name_, help_;
  const std::vector<std::string> labels_;
  const std::vector<double> bounds_;  // histograms only
  std::atomic<Child*> head_{nullptr};
  std::mutex mu_;  // serialises creation
};

using CounterFamily = Family<Counter>;
using GaugeFamily = Family<Gauge>;
using HistogramFamily = Family<Histogram>;

// A set of families, rendered in registration order.
class Registry {
 public:
  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Registers a family; a name registered before returns the existing one.
  // Names end in _total for counters and carry base units (_seconds,
  // _bytes); label values should be few and bounded.
  CounterFamily& AddCounter(std::string name, std::string help,
                            std::vector<std::string> labels = {});
  GaugeFamily& AddGauge(std::string name, std::string help,
                        std::vector<std::string> labels = {});
  HistogramFamily& AddHistogram(std::string name, std::string help,
                                std::vector<std::string> labels,
                                std::vector<double> bounds);
  // A gauge read when rendering (process figures, sizes kept elsewhere).
  void AddGaugeFunc(std::string name, std::string help,
                    std::function<double()> read);
  // A counter read when rendering (a total kept elsewhere).
  void AddCounterFunc(std::string name, std::string help,
                      std::function<double()> read);

  // The Prometheus text exposition (version 0.0.4) of every family.
  std::string Render() const;

 private:
  struct Entry;
  void AddFunc(std::string name, std::string help, std::string type,
               std::function<double()> read);
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

// The process-wide registry.
Registry& Default();

// The Content-Type of Render's text.
inline constexpr std::string_view kContentType =
    "text/plain; version=0.0.4; charset=utf-8";

}  // namespace metrics

#endif  // MOSVEK_LIB_METRICS_METRICS_H_
