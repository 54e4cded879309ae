"""python3 path/to/devsim [options]: runs the device simulator."""
import os
import sys

if __package__ in (None, ""):
    # Run as a directory: make the package importable by its name.
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    from devsim.main import main
else:
    from .main import main

sys.exit(main())
