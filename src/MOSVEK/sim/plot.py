# Draws the simulator's plots from its JSON report:
#   python3 plot.py report.json out.png
# win distribution (log axes), rtp convergence with its 99 % band, and the
# mean series win per free mode.
import json
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def main(report_path, png_path):
    with open(report_path) as f:
        r = json.load(f)
    fig, (dist, conv, series) = plt.subplots(1, 3, figsize=(16, 4.8))

    # Every bucket but "exactly 0", whose share is in the title.
    buckets = [b for b in r["buckets"][1:] if b["count"] > 0]
    shares = [b["count"] / max(r["spins"], 1) for b in buckets]
    dist.bar(range(len(buckets)), shares, color="#4c72b0")
    if buckets:
        dist.set_yscale("log")
    dist.set_xticks(range(len(buckets)))
    dist.set_xticklabels(
        ["<1" if b["from"] == 0 else "%g+" % b["from"] for b in buckets],
        rotation=45)
    dist.set_xlabel("win per spin (x bet, log-spaced buckets)")
    dist.set_ylabel("share of spins (log)")
    if r["spins"] > 0:
        dist.set_title("Win distribution (%.2f%% of spins win nothing)" %
                       (100 * r["buckets"][0]["count"] / r["spins"]))
    else:
        dist.set_title("Win distribution (no base spins)")

    points = r["convergence"]
    n = [p[0] for p in points]
    conv.plot(n, [p[1] for p in points], color="#4c72b0", label="rtp")
    conv.fill_between(n, [p[2] for p in points], [p[3] for p in points],
                      color="#4c72b0", alpha=0.2, label="99% interval")
    conv.axhline(r["rtp"], color="grey", linewidth=0.8,
                 label="rtp of the whole run (%.4f)" % r["rtp"])
    if n:
        conv.set_xscale("log")
    conv.set_xlabel("base spins")
    conv.set_ylabel("rtp (per unit of bet)")
    conv.set_title("RTP convergence")
    conv.legend()

    # Each bar with its 99 % interval as an error bar.
    modes = [m for m, s in r["free"].items() if s["series"] > 0]
    wins = [r["free"][m]["win_mean"] for m in modes]
    low = [r["free"][m]["win_ci99"][0] for m in modes]
    high = [r["free"][m]["win_ci99"][1] for m in modes]
    labels = ["%s\n%d series" % (m, r["free"][m]["series"]) for m in modes]
    if "buy" in r:
        for m, b in r["buy"].items():
            if b["buys"] > 0:
                wins.append(b["rtp"] * 100)
                low.append(b["rtp_ci99"][0] * 100)
                high.append(b["rtp_ci99"][1] * 100)
                labels.append("bought %s\n%d buys" % (m, b["buys"]))
    errors = [[w - lo for w, lo in zip(wins, low)],
              [hi - w for w, hi in zip(wins, high)]]
    series.bar(range(len(wins)), wins, color="#55a868", yerr=errors,
               capsize=6, ecolor="#333333", label="99% interval")
    series.set_xticks(range(len(wins)))
    series.set_xticklabels(labels)
    series.set_ylabel("mean win (x bet)")
    series.set_title("Series win per mode (99% intervals)")

    fig.suptitle("mosvek-sim seed %s, %d base spins, rtp %.4f" %
                 (r["seed"], r["spins"], r["rtp"]))
    fig.tight_layout()
    fig.savefig(png_path, dpi=100)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: plot.py REPORT.json OUT.png")
    main(sys.argv[1], sys.argv[2])
