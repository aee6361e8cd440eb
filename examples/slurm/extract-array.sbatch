#!/bin/bash
# Spreads the frames of one video over a Slurm job array: task K of N writes the
# K-th of N consecutive, equal shares of the frames, all into one shared folder.
# Together the tasks write exactly the pictures of a single run.
#
#   sbatch --array=1-N extract-array.sbatch VIDEO OUTPUT_DIR [framesift-cli options]
#
# VIDEO and OUTPUT_DIR must be on a file system every node sees. Options after
# them go to `framesift-cli extract` as they are (-f jpeg, --size 640:-1 ...),
# the same for every task.
# FRAMESIFT_CLI names the program where it is not on the nodes' PATH.
# PARTS overrides N (see below).
#SBATCH --job-name=framesift
#SBATCH --cpus-per-task=2
#SBATCH --output=framesift-%A_%a.out
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: sbatch --array=1-N $0 VIDEO OUTPUT_DIR [framesift-cli options]" >&2
  exit 2
fi
if [ -z "${SLURM_ARRAY_TASK_ID:-}" ] || [ -z "${SLURM_ARRAY_TASK_COUNT:-}" ]; then
  echo "not a task of a job array: submit with sbatch --array=1-N" >&2
  exit 2
fi
video=$1
output=$2
shift 2

# With --array=1-N the tasks are numbered 1..N, N of them. PARTS keeps N when
# some tasks are run again on their own (sbatch --array=5 --export=ALL,PARTS=8).
part=$SLURM_ARRAY_TASK_ID
parts=${PARTS:-$SLURM_ARRAY_TASK_COUNT}
if [ "$part" -lt 1 ] || [ "$part" -gt "$parts" ]; then
  echo "task $part is outside 1-$parts: submit with --array=1-N (PARTS=N for a rerun)" >&2
  exit 2
fi

# The tasks share the video's folder, each writing only the pictures of its own
# share. --resume: a task run again (requeued after a node failed, or by hand)
# keeps the pictures it already wrote and writes only the missing ones.
exec "${FRAMESIFT_CLI:-framesift-cli}" extract "$video" -o "$output" \
  --part "$part/$parts" --resume --quiet "$@"
