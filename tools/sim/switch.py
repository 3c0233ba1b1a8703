"""Switch mode of the double: answers like the Kestra switch."""

SERVICE_PATH = "/v2/services/retailposintegrationservice"

HELP = "With the queue empty, POSTs to %s are answered like the switch." % (
    SERVICE_PATH)


class Outcome:
    def __init__(self, status=200, body=b"", reason="", headers=(),
                 content_type="text/xml; charset=utf-8", delay_ms=0,
                 close=False):
        self.status = status
        self.body = body
        self.reason = reason
        self.headers = list(headers)
        self.content_type = content_type
        self.delay_ms = delay_ms
        self.close = close


def add_arguments(parser):
    pass


class Switch:
    @classmethod
    def from_arguments(cls, args):
        return cls()

    def reset(self):
        pass

    def journal_text(self):
        return ""

    def handle(self, path, body):
        if path != SERVICE_PATH:
            return Outcome(404, "no service at %s\n" % path,
                           content_type="text/plain")
        return Outcome(501, "switch mode not available yet\n",
                       content_type="text/plain")
