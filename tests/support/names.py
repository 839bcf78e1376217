"""Putting a module's namespace back as it was, the order of its names
included (deleting a name and setting it again moves it to the end)."""


def namespace_restorer(module):
    """A function that restores vars(module) to what it is now."""
    ns = vars(module)
    saved = list(ns.items())

    def restore():
        ns.clear()
        ns.update(saved)
    return restore
