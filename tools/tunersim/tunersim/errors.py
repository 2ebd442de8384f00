"""Why a `tunersim run` cannot go on."""


class RunError(Exception):
    """A run that cannot start; the text says why."""


class CannotStart(Exception):
    """A program that cannot start; `status` is what a shell would give (127 a file missing, 126
    one that cannot be run)."""

    def __init__(self, message, status):
        Exception.__init__(self, message)
        self.status = status
