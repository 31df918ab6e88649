#!/usr/bin/env python3
"""A small SMTP server for the notification tests, on 127.0.0.1 and a port of its own choice.

Prints one JSON object per line on stdout: "ready" with the port, then "connect", "auth" and
"message" events as they happen. Ends when stdin closes.
"""
import argparse
import asyncio
import base64
import email
import email.policy
import json
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult

connections = 0


def emit(**event):
    sys.stdout.write(json.dumps(event) + "\n")
    sys.stdout.flush()


class Handler:
    async def handle_DATA(self, server, session, envelope):
        msg = email.message_from_bytes(envelope.content, policy=email.policy.default)
        text = msg.get_body(preferencelist=("plain",)) if msg.is_multipart() else msg
        attachments = [{"filename": a.get_filename(), "type": a.get_content_type(),
                        "data": base64.b64encode(a.get_payload(decode=True)).decode()}
                       for a in msg.iter_attachments()] if msg.is_multipart() else []
        emit(event="message", conn=session.conn_id, mail_from=envelope.mail_from,
             rcpt=envelope.rcpt_tos, to=str(msg.get("To", "")), sender=str(msg.get("From", "")),
             subject=str(msg.get("Subject", "")),
             body=text.get_content().replace("\r\n", "\n"), attachments=attachments,
             tls=session.ssl is not None)
        return "250 OK"


class CountingSMTP(SMTP):
    conn_id = 0
    silent_quit = False

    async def smtp_QUIT(self, arg):
        if not self.silent_quit:
            return await super().smtp_QUIT(arg)
        emit(event="quit-ignored", conn=self.conn_id)
        await asyncio.sleep(1000)  # a server that never answers the closing QUIT

    def connection_made(self, transport):
        # called again after STARTTLS, with a new session on the same connection
        global connections
        first = self.conn_id == 0
        if first:
            connections += 1
            self.conn_id = connections
        super().connection_made(transport)
        self.session.conn_id = self.conn_id
        if first:
            emit(event="connect", conn=self.conn_id)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user", default="logger@example.com")
    p.add_argument("--password", default="secret")
    p.add_argument("--silent-quit", action="store_true")
    a = p.parse_args()
    CountingSMTP.silent_quit = a.silent_quit

    tls = None
    if a.cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(a.cert, a.key)

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (auth_data.login.decode() == a.user and auth_data.password.decode() == a.password)
        emit(event="auth", conn=session.conn_id, mechanism=mechanism,
             user=auth_data.login.decode(), ok=ok)
        return AuthResult(success=ok, handled=False)

    def factory():
        return CountingSMTP(Handler(), hostname="localhost", tls_context=tls,
                            require_starttls=tls is not None, authenticator=authenticator,
                            auth_require_tls=tls is not None)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(factory, "127.0.0.1", 0))
    emit(event="ready", port=server.sockets[0].getsockname()[1])

    async def wait_stdin():
        await loop.run_in_executor(None, sys.stdin.read)

    loop.run_until_complete(wait_stdin())
    server.close()


if __name__ == "__main__":
    main()
