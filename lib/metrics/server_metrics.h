// The game server's metrics, registered together in the default registry so
// that /metrics lists every one of them from the start (at zero).
//
//   metrics::Server().store_errors.Inc();
//   metrics::Server().sessions.Set(n);
//   metrics::Server().spins.With({"base"}).Inc();
//
// Server() registers on first use and is safe from any thread; the members
// are the lock-free metrics of metrics.h.
#ifndef MOSVEK_LIB_METRICS_SERVER_METRICS_H_
#define MOSVEK_LIB_METRICS_SERVER_METRICS_H_

#include "lib/metrics/metrics.h"

namespace metrics {

struct ServerMetrics {
  // Requests by route (the path, or "other") and result ("ok" or the error
  // code the reply carries, e.g. "server.bz", "unmarshal body error").
  CounterFamily& requests;            // mosvek_requests_total{route,result}
  HistogramFamily& request_duration;  // mosvek_request_duration_seconds{route}
  CounterFamily& spins;          // mosvek_spins_total{kind}: base, free, bought
  Counter& bet;                  // mosvek_bet_total: money staked
  Counter& win;                  // mosvek_win_total: money won
  Gauge& sessions;               // mosvek_sessions
  Counter& logins;               // mosvek_logins_total
  Counter& logins_refused;       // mosvek_logins_refused_total
  Counter& connections_refused;  // mosvek_connections_refused_total
  Counter& store_errors;         // mosvek_store_errors_total
  Counter& store_failovers;      // mosvek_store_failovers_total
  CounterFamily& store_redirections;  // mosvek_store_redirections_total{kind}
  Gauge& simulation_rtp;              // mosvek_simulation_rtp (start-up run)
  Gauge& expected_rtp;                // mosvek_expected_rtp (recorded figure)
  // Log lines not written: the repeat limit's suppressions, the async Kafka
  // queue's overflows; and Kafka deliveries that failed.
  CounterFamily& log_suppressed;  // mosvek_log_lines_suppressed_total{level}
  Counter& kafka_dropped;         // mosvek_log_kafka_dropped_total
  Counter& kafka_errors;          // mosvek_log_kafka_delivery_errors_total
  // Requests answered with the reply kept under their idempotency key.
  Counter& replays;  // mosvek_idempotent_replays_total
  // Rounds committed (recorded with the session, and archived by a shared
  // store).
  Counter& rounds;  // mosvek_rounds_total
  // Play on an operator's wallet.
  CounterFamily& wallet_calls;  // mosvek_wallet_calls_total{call,result}
  HistogramFamily& wallet_call_seconds;  // mosvek_wallet_call_seconds{call}
  GaugeFamily& wallet_pending;           // mosvek_wallet_pending{kind}
  Gauge& wallet_oldest;                  // mosvek_wallet_pending_oldest_seconds
};

ServerMetrics& Server();

// Adds process_resident_memory_bytes, process_open_fds,
// process_start_time_seconds and process_cpu_seconds_total (read from /proc
// at each rendering) to `registry`.
void AddProcessMetrics(Registry& registry);

}  // namespace metrics

#endif  // MOSVEK_LIB_METRICS_SERVER_METRICS_H_
