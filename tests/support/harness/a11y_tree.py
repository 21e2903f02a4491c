# Prints the accessibility tree of the program with process id PID as JSON
# (a11y.Node.to_dict), read on the session bus of the environment: for
# a11y.Bus.tree(), which runs it as the user whose buses they are.
#   a11y_tree.py PID
import json
import os
import sys

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from harness import a11y  # noqa: E402

print(json.dumps(a11y.Application(int(sys.argv[1])).tree().to_dict()))
