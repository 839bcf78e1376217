import sys

# Guarded: the worker processes of a sweep's local cluster may import the
# main module again.
if __name__ == "__main__":
    # The package took Ctrl-C and SIGTERM first of all (korrin_sumo's
    # __init__): one that comes while the command line loads takes effect
    # as one line once main() runs.
    from .cli import main
    sys.exit(main())
