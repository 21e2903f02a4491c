"""The parts of lifecycle_bench.py."""
