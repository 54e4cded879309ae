"""python3 path/to/devsim [options]: runs the device simulator."""
import os
import sys

if __package__ in (None, ""):
    # Run as a directory: the package is imported by its name, and its
    # modules must not stand in for top-level ones.
    sys.path[0] = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    from devsim.main import main
else:
    from .main import main

sys.exit(main())
