#!/usr/bin/python3
"""The Kubernetes example: the manifest has what an indexed Job needs, and its
container's command, run as one local process per index with
JOB_COMPLETION_INDEX set and the shared volume as a local folder, writes together
exactly the pictures of a single run.

usage: kubernetes_job_test.py FRAMESIFT_CLI MANIFEST VIDEO
"""
import filecmp
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

import yaml

cli, manifest_path, video = sys.argv[1:4]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def finish():
    for f in failures:
        print("FAILED: " + f, file=sys.stderr)
    sys.exit(1 if failures else 0)


with open(manifest_path, encoding="utf-8") as f:
    docs = [d for d in yaml.safe_load_all(f) if d is not None]

# --- Structure: the fields an indexed Job over a shared volume needs ---
check(len(docs) == 1, f"one document, not {len(docs)}")
job = docs[0]
check(job.get("apiVersion") == "batch/v1", "apiVersion batch/v1")
check(job.get("kind") == "Job", "kind Job")
check(bool(job.get("metadata", {}).get("name")), "metadata.name")
spec = job.get("spec", {})
check(spec.get("completionMode") == "Indexed", "spec.completionMode Indexed")
completions = spec.get("completions")
check(isinstance(completions, int) and completions >= 1, "spec.completions a whole number")
check(isinstance(spec.get("parallelism", 1), int), "spec.parallelism a whole number")
pod = spec.get("template", {}).get("spec", {})
check(pod.get("restartPolicy") in ("Never", "OnFailure"), "restartPolicy Never or OnFailure, as a Job requires")
containers = pod.get("containers", [])
if not check(len(containers) == 1, "one container"):
    finish()
container = containers[0]
check(bool(container.get("image")), "the container's image")
command = list(container.get("command", [])) + list(container.get("args", []))
check(all(isinstance(c, str) for c in command) and command, "a command of strings")
env = {e["name"]: str(e["value"]) for e in container.get("env", []) if "value" in e}
check(env.get("PARTS") == str(completions), f"PARTS ({env.get('PARTS')}) equal to completions ({completions})")
joined = " ".join(command)
check("JOB_COMPLETION_INDEX" in joined and "--part" in joined, "the command takes its share from JOB_COMPLETION_INDEX")
mounts = {m["name"]: m["mountPath"] for m in container.get("volumeMounts", [])}
volumes = {v["name"]: v for v in pod.get("volumes", [])}
check(mounts and set(mounts) <= set(volumes), "every volume mounted is declared")
shared = [path for path in mounts.values() if env.get("VIDEO", "").startswith(path + "/")]
check(len(shared) == 1 and env.get("OUTPUT", "").startswith(shared[0] + "/"),
      "VIDEO and OUTPUT on the shared volume")
if failures:
    finish()

# --- The pods' command as local processes ---
help_text = subprocess.run([cli, "extract", "--help"], capture_output=True, text=True).stdout
if "--part" not in help_text:
    print("SKIPPED: this framesift-cli has no --part; the manifest's structure is as it should be")
    sys.exit(77)
mount = shared[0]
work = tempfile.mkdtemp(prefix="framesift-k8s-")
try:
    data = os.path.join(work, "data")
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    os.symlink(os.path.abspath(cli), os.path.join(bin_dir, "framesift-cli"))

    def local(path):  # the volume's path on this machine
        return data + path[len(mount):]

    pod_env = dict(os.environ, **env)
    pod_env["PATH"] = bin_dir + os.pathsep + os.environ.get("PATH", "")
    pod_env["VIDEO"] = local(env["VIDEO"])
    pod_env["OUTPUT"] = local(env["OUTPUT"])
    os.makedirs(os.path.dirname(pod_env["VIDEO"]))
    shutil.copyfile(video, pod_env["VIDEO"])

    pods = []
    for index in range(completions):
        pods.append(subprocess.Popen(command, env=dict(pod_env, JOB_COMPLETION_INDEX=str(index)),
                                     stderr=subprocess.PIPE, text=True))
    for index, p in enumerate(pods):
        _, err = p.communicate(timeout=300)
        check(p.returncode == 0, f"pod {index} ended with {p.returncode}: {err.strip()}")

    single = os.path.join(work, "single")
    run = subprocess.run([cli, "extract", pod_env["VIDEO"], "-o", single, "--quiet"] + shlex.split(env.get("OPTIONS", "")),
                         stderr=subprocess.PIPE, text=True)
    check(run.returncode == 0, f"the single run ended with {run.returncode}: {run.stderr.strip()}")

    def pictures(root):
        return sorted(os.path.relpath(os.path.join(d, n), root) for d, _, names in os.walk(root) for n in names)

    ours, theirs = pictures(single), pictures(pod_env["OUTPUT"])
    check(len(ours) > 0, "the single run wrote pictures")
    check(ours == theirs, f"the same files: {len(ours)} from one run, {len(theirs)} from {completions} pods")
    if ours == theirs:
        _, mismatch, errors = filecmp.cmpfiles(single, pod_env["OUTPUT"], ours, shallow=False)
        check(not mismatch and not errors, f"the same bytes; these differ: {(mismatch + errors)[:5]}")
    if not failures:
        print(f"{completions} pods wrote the same {len(ours)} pictures as one run")
finally:
    shutil.rmtree(work)
finish()
