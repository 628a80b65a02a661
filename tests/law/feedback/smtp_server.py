"""A mail server on loopback for the feedback tests.

Prints the port it listens on, then writes each accepted mail as <n>.json into the folder given
as the first argument, decoded by Python's email parser. Accepts AUTH LOGIN with the password
"morvel" only. With "never-confirm" as the second argument it keeps each mail and never answers
the end of its data. Ends when its standard input closes.
"""
import json
import logging
import os
import asyncio
import socket
import sys
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult
import email
import email.policy


class Handler:
    def __init__(self, folder, confirm):
        self.folder = folder
        self.confirm = confirm
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        msg = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
        auth = session.auth_data
        self.count += 1
        record = {
            "mechanism": getattr(session, "auth_mechanism", None) or self.mechanism,
            "user": auth.login.decode("utf-8") if auth else None,
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "from": str(msg["From"]),
            "to": str(msg["To"]),
            "subject": str(msg["Subject"]),
            "charset": msg.get_content_charset(),
            "body": msg.get_content(),
        }
        tmp = os.path.join(self.folder, "%d.tmp" % self.count)
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(record, f, ensure_ascii=False)
        os.rename(tmp, os.path.join(self.folder, "%d.json" % self.count))
        if not self.confirm:
            await asyncio.sleep(3600)
        return "250 OK"


def main():
    # Plain AUTH without TLS is what the program does; the server need not warn about it here.
    warnings.simplefilter("ignore")
    logging.disable(logging.CRITICAL)
    folder = sys.argv[1]
    handler = Handler(folder, confirm=sys.argv[2:3] != ["never-confirm"])
    handler.mechanism = None

    def authenticator(server, session, envelope, mechanism, auth_data):
        handler.mechanism = mechanism
        ok = auth_data.password == b"morvel"
        return AuthResult(success=ok, handled=False, auth_data=auth_data)

    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    controller = Controller(handler, hostname="127.0.0.1", port=port, authenticator=authenticator,
                            auth_required=True, auth_require_tls=False)
    controller.start()
    print(port, flush=True)
    try:
        sys.stdin.read()
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
