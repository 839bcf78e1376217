"""korrin_sumo's command line called in the test's own process."""

import contextlib
import io


def main(*argv):
    """The command line's (status, stdout, stderr) for `argv`."""
    from korrin_sumo import cli
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            status = cli.main(list(argv))
        except SystemExit as exc:
            status = exc.code
    return status, out.getvalue(), err.getvalue()
