# SPDX-License-Identifier: MIT
"""Reads a fleet run's recap (the json callback's output on standard input)
and checks it: how many hosts changed, and that the one host given failed
alone, with velmora's line after the reason, which names its file. Exits
non-zero, saying why, if not.

    python3 recap.py CHANGED FAILING_HOST WORK < run.json
"""

import json
import sys


def main():
    changed_wanted = int(sys.argv[1])
    failing_host = sys.argv[2]
    run = json.load(sys.stdin)
    stats = run["stats"]
    changed = sorted(host for host, counts in stats.items() if counts["changed"])
    failed = sorted(host for host, counts in stats.items()
                    if counts["failures"] or counts["unreachable"])
    messages = [result.get("msg", "")
                for play in run["plays"] for task in play["tasks"]
                for host, result in task["hosts"].items()
                if host == failing_host and result.get("failed")]
    print("%d hosts: %d changed, failed: %s (%s)"
          % (len(stats), len(changed), ", ".join(failed) or "none", "; ".join(messages)))
    problems = []
    if len(changed) != changed_wanted:
        problems.append("%d hosts changed, not %d" % (len(changed), changed_wanted))
    if failed != [failing_host]:
        problems.append("failed: %s, not %s alone" % (failed, failing_host))
    if len(messages) != 1 or not messages[0].startswith("%s/fleet/%s.xml: " % (sys.argv[3], failing_host)) \
            or not messages[0].endswith(" (check_group_name return code=2)"):
        problems.append("%s failed with %s" % (failing_host, messages))
    if failing_host in changed:
        problems.append("%s changed" % failing_host)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
