#!/usr/bin/python3
"""Reads one run report as a CI system would and checks it against what the
test knows of the run. JSON: parsed by Python's json module, validated
against the shipped JSON Schema (python3-jsonschema), then its values.
JUnit: loaded with python3-junitparser. Prints what is wrong, one line each,
and exits 1 if anything is."""

import json
import os
import sys

import jsonschema
import junitparser

problems = []


def expect(condition, what):
    if not condition:
        problems.append(what)


def fixture_facts(path):
    """The fixture's own report: its process id and the fault's site."""
    facts = {}
    if not path or not os.path.exists(path):
        return facts
    for line in open(path, encoding="utf-8", errors="replace"):
        words = line.split()
        if words[:1] == ["started"] and "pid" not in facts:
            facts["pid"] = int(words[1])
        elif words[:1] == ["site"]:
            facts["offset"] = int(words[2], 16)
    return facts


def check_json(report_path, schema_path, case, args):
    with open(report_path, "rb") as raw:
        data = raw.read()
    report = json.loads(data.decode("utf-8"))  # strict UTF-8: a bad byte fails here
    jsonschema.Draft7Validator(json.load(open(schema_path))).validate(report)
    facts = fixture_facts(args.get("fixture_report"))
    outcome, target, processes = report["outcome"], report["target"], report["processes"]
    expect(outcome["code"] == int(args["code"]), f"outcome code {outcome['code']}, not {args['code']}")
    if "name" in args:
        expect(outcome["name"] == args["name"], f"outcome name {outcome['name']}, not {args['name']}")
    if "line" in args:
        expect(outcome["line"] == args["line"], f"outcome line {outcome['line']!r}, not {args['line']!r}")
    if "line_prefix" in args:
        expect((outcome["line"] or "").startswith(args["line_prefix"]),
               f"outcome line {outcome['line']!r} does not begin with {args['line_prefix']!r}")
    expect(report["ended_at"] >= report["started_at"], "ended before it started")
    expect(report["options"]["program"] == args["program"], f"options.program {report['options']['program']!r}")
    expect(report["options"]["report"] == args["report"], f"options.report {report['options']['report']!r}")

    # The tree: the target is one of its processes, its chain leads up to
    # the supervisor's copy, and each process's times are in order.
    ids = {process["id"] for process in processes}
    targets = [process for process in processes if process["target"]]
    expect(len(targets) == 1, f"{len(targets)} processes marked as the target")
    if "pid" in facts:
        expect(target["process_id"] == facts["pid"],
               f"target process {target['process_id']}, the fixture says {facts['pid']}")
    for process in processes:
        if process["ended_ms"] is not None:
            expect(process["ended_ms"] >= process["started_ms"], f"process {process['id']} ended before it started")
        expect(process["ended_ms"] is None or process["ended_ms"] <= report["duration_ms"] + 50,
               f"process {process['id']} ended after the run")
    if targets:
        own = targets[0]
        expect(own["id"] == target["process_id"], "the target's entry and the target disagree")
        expect((own["image"] or "").lower().endswith("qvfixture.exe"), f"target image {own['image']!r}")
        expect(own["parent_id"] in ids, "the target's parent is not in the tree")
        if "target_exit" in args:
            want = None if args["target_exit"] == "null" else int(args["target_exit"])
            expect(target["exit_code"] == want, f"target exit code {target['exit_code']}, not {want}")
        if "ended_by_run" in args:
            want = args["ended_by_run"] == "true"
            expect(own["ended_by_run"] == want, f"target ended_by_run {own['ended_by_run']}, not {want}")
            if not want:
                expect(own["exit_code"] == target["exit_code"], "the target's entry has another exit code")

    match = report["match"]
    if "title" in args:
        expect(match is not None and match["title"] == args["title"], f"match {match!r}, not {args['title']!r}")
        if match is not None:
            expect(match["class"] != "", "the match has no window class")
            expect(match["process_id"] == target["process_id"], "the match is not in the target")
            expect(match["at_ms"] <= report["duration_ms"], "matched after the run")
            if "close_result" in args:
                expect(match["close_result"] == args["close_result"],
                       f"close_result {match['close_result']!r}, not {args['close_result']!r}")
    else:
        expect(match is None, f"a match {match!r} where none was")

    # Files: each one asked for, by kind, written with the bytes it has now,
    # or failed with a reason.
    files = {entry["kind"]: entry for entry in report["files"]}
    expect(len(files) == len(report["files"]), "a file kind told twice")
    wanted = [kind for kind in args.get("files", "").split(",") if kind]
    expect(sorted(files) == sorted(wanted), f"files {sorted(files)}, not {sorted(wanted)}")
    for kind in wanted:
        entry = files.get(kind)
        if entry is None:
            continue
        local = args.get(f"{kind}_local")
        if args.get(f"{kind}_fails") == "true":
            expect(not entry["written"] and entry["failure"], f"{kind}: {entry!r} does not fail")
            continue
        expect(entry["written"] and entry["failure"] is None, f"{kind}: {entry!r} not written")
        if local:
            expect(os.path.exists(local) and entry["bytes"] == os.path.getsize(local),
                   f"{kind}: {entry['bytes']} bytes told, the file has "
                   f"{os.path.getsize(local) if os.path.exists(local) else 'none'}")

    exceptions = report["exceptions"]
    if "exception" in args:
        expect(len(exceptions) == 1, f"{len(exceptions)} exceptions, not one")
        if exceptions:
            fault = exceptions[0]
            expect(fault["code"] == int(args["exception"], 16), f"exception {fault['code_hex']}")
            expect(fault["decided"], "the exception did not decide the run")
            expect(fault["process_id"] == target["process_id"], "the exception is not in the target")
            expect((fault["module"] or "").lower() == "qvfixture.exe", f"module {fault['module']!r}")
            if "offset" in facts and fault["offset"]:
                offset = int(fault["offset"], 16)
                expect(facts["offset"] <= offset < facts["offset"] + 0x80,
                       f"offset {fault['offset']} not in the faulting function at {facts['offset']:#x}")
    else:
        expect(exceptions == [], f"exceptions {exceptions!r} where none counted")


def check_junit(report_path, case, args):
    xml = junitparser.JUnitXml.fromfile(report_path)
    suites = list(xml) if isinstance(xml, junitparser.JUnitXml) else [xml]
    expect(len(suites) == 1, f"{len(suites)} test suites")
    cases = [test for suite in suites for test in suite]
    expect(len(cases) == 1, f"{len(cases)} test cases")
    if not cases:
        return
    test = cases[0]
    expect(test.name == args["program"], f"test case {test.name!r}, not {args['program']!r}")
    results = list(test.result)
    kind = args["result"]
    if kind == "passed":
        expect(test.is_passed and not results, f"results {results!r} for a success")
    else:
        wanted = junitparser.Error if kind == "error" else junitparser.Failure
        expect(len(results) == 1 and isinstance(results[0], wanted), f"results {results!r}, not one {kind}")
        if results:
            expect(results[0].message == args["line"], f"message {results[0].message!r}, not {args['line']!r}")
    if "system_err" in args:
        err = test.system_err or ""
        expect(args["system_err"] in err, f"system-err does not hold {args['system_err']!r}: {err[-300:]!r}")
    else:
        expect(not test.system_err, "system-err without --verbose")


def main():
    kind, report_path, schema_path, case = sys.argv[1:5]
    args = dict(item.split("=", 1) for item in sys.argv[5:])
    try:
        if kind == "json":
            check_json(report_path, schema_path, case, args)
        else:
            check_junit(report_path, case, args)
    except Exception as error:  # a reader's refusal is the finding
        problems.append(f"{type(error).__name__}: {error}")
    for problem in problems:
        print(f"FAIL: {case}: {problem}")
    if not problems:
        print(f"{case}: the {kind} report reads as the run was")
    sys.exit(1 if problems else 0)


main()
