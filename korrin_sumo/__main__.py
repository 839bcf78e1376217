import sys

from .cli import main

# Guarded: the worker processes of a sweep's local cluster start by
# importing the main module again.
if __name__ == "__main__":
    sys.exit(main())
