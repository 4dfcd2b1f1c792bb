#!/usr/bin/python3
"""Loopback SMTP servers for the mail tests, started on demand.

The tests run under Wine and cannot start Linux programs themselves, so this
controller runs beside them (started and stopped by the test harness) and
starts SMTP servers when a test asks over a small line protocol on a loopback
port, which it writes to <folder>/control.port. Every server listens on its
own free port of 127.0.0.1 and keeps the messages it receives in memory.

Commands (one line each; every answer is one line, "OK ..." or "ERR ..."):
  START <mode> [port]   a server; mode is one of
                          plain           aiosmtpd
                          tls             aiosmtpd offering STARTTLS (self-signed certificate)
                          fail:<STEP>:<code>
                                          aiosmtpd answering <code> at STEP
                                          (EHLO, HELO, MAIL, RCPT, DATA; EHLO+HELO for both)
                          greet:<code>    a server greeting with <code>
                          silent          a server that accepts and never answers
                        port 0 or none: a free one; answers "OK <port>"
  RESERVE               a free port on which nothing listens: "OK <port>"
  STOP <port>           stops that server
  COUNT <port>          "OK <n>": messages received so far
  GET <port> <i>        message i: "OK" and fields separated by tabs:
                          from=<b64> rcpt=<b64> raw=<b64> subject=<b64> hfrom=<b64> hto=<b64>
                          tls=<b64 of 1 or 0> body=<b64> attach=<name b64>:<data b64> ...
  CERT                  "OK <hex of the certificate's DER bytes>"
"""
import asyncio
import base64
import email
import email.policy
import os
import socket
import ssl
import subprocess
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP

FOLDER = sys.argv[1]
servers = {}  # port -> server object
lock = threading.Lock()


def b64(data):
    if isinstance(data, str):
        data = data.encode('utf-8', 'surrogateescape')
    return base64.b64encode(data).decode('ascii')


def free_port():
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    port = s.getsockname()[1]
    s.close()
    return port


def make_certificate():
    cert = os.path.join(FOLDER, 'cert.pem')
    key = os.path.join(FOLDER, 'key.pem')
    if not os.path.exists(cert):
        subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
                        '-days', '30', '-subj', '/CN=localhost',
                        '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1'],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


class Handler:
    def __init__(self, fail_steps, code):
        self.fail = fail_steps
        self.code = code
        self.messages = []

    def refusal(self):
        return '%d Refused by the test server' % self.code

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        if 'EHLO' in self.fail:
            return [self.refusal()]
        session.host_name = hostname
        return responses

    async def handle_HELO(self, server, session, envelope, hostname):
        if 'HELO' in self.fail:
            return self.refusal()
        session.host_name = hostname
        return '250 {}'.format(server.hostname)

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if 'MAIL' in self.fail:
            return self.refusal()
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return '250 OK'

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if 'RCPT' in self.fail:
            return self.refusal()
        envelope.rcpt_tos.append(address)
        return '250 OK'

    async def handle_DATA(self, server, session, envelope):
        if 'DATA' in self.fail:
            return self.refusal()
        with lock:
            self.messages.append((envelope.mail_from, list(envelope.rcpt_tos), bytes(envelope.original_content),
                                  session.ssl is not None))
        return '250 Message accepted for delivery'


class AioServer:
    def __init__(self, port, mode):
        fail, code = set(), 0
        if mode.startswith('fail:'):
            _, steps, code = mode.split(':')
            fail, code = set(steps.split('+')), int(code)
        self.handler = Handler(fail, code)
        kwargs = {}
        if mode == 'tls':
            cert, key = make_certificate()
            ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            ctx.load_cert_chain(cert, key)
            kwargs = {'tls_context': ctx, 'require_starttls': False}
        self.controller = Controller(self.handler, hostname='127.0.0.1', port=port, ready_timeout=10,
                                     decode_data=False, **kwargs)
        self.controller.start()

    def stop(self):
        self.controller.stop()

    @property
    def messages(self):
        return self.handler.messages


class RawServer:
    """A server that greets with a fixed line (or says nothing at all)."""

    def __init__(self, port, greeting):
        self.greeting = greeting
        self.messages = []
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(('127.0.0.1', port))
        self.sock.listen(8)
        self.running = True
        self.clients = []
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while self.running:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            self.clients.append(c)
            if self.greeting:
                try:
                    c.sendall(self.greeting.encode('ascii') + b'\r\n')
                except OSError:
                    pass

    def stop(self):
        self.running = False
        for c in self.clients:
            try:
                c.close()
            except OSError:
                pass
        try:
            self.sock.close()
        except OSError:
            pass


def describe(msg):
    mail_from, rcpts, raw, secured = msg
    parsed = email.message_from_bytes(raw, policy=email.policy.default)
    fields = ['from=' + b64(mail_from or ''), 'rcpt=' + b64(','.join(rcpts)), 'raw=' + b64(raw),
              'subject=' + b64(str(parsed.get('Subject', ''))), 'hfrom=' + b64(str(parsed.get('From', ''))),
              'hto=' + b64(str(parsed.get('To', ''))), 'tls=' + b64('1' if secured else '0')]
    body = parsed.get_body(preferencelist=('plain',))
    fields.append('body=' + b64(body.get_content() if body else ''))
    for part in parsed.iter_attachments():
        data = part.get_payload(decode=True) or b''
        fields.append('attach=' + b64(part.get_filename() or '') + ':' + b64(data))
    return '\t'.join(fields)


def command(line):
    words = line.split()
    if not words:
        return 'ERR empty'
    cmd = words[0].upper()
    if cmd == 'START':
        mode = words[1]
        port = int(words[2]) if len(words) > 2 and words[2] != '0' else free_port()
        if mode.startswith('greet:'):
            server = RawServer(port, '%s Service not available from the test server' % mode.split(':')[1])
        elif mode == 'silent':
            server = RawServer(port, None)
        else:
            server = AioServer(port, mode)
        with lock:
            servers[port] = server
        return 'OK %d' % port
    if cmd == 'RESERVE':
        return 'OK %d' % free_port()
    if cmd == 'CERT':
        cert, _ = make_certificate()
        with open(cert) as f:
            der = ssl.PEM_cert_to_DER_cert(f.read())
        return 'OK ' + der.hex()
    port = int(words[1])
    with lock:
        server = servers.get(port)
    if server is None:
        return 'ERR no server on %d' % port
    if cmd == 'STOP':
        with lock:
            servers.pop(port, None)
        server.stop()
        return 'OK'
    if cmd == 'COUNT':
        with lock:
            return 'OK %d' % len(server.messages)
    if cmd == 'GET':
        with lock:
            msg = server.messages[int(words[2])]
        return 'OK\t' + describe(msg)
    return 'ERR unknown command'


def client(conn):
    with conn, conn.makefile('rwb') as f:
        for raw in f:
            try:
                answer = command(raw.decode('utf-8').strip())
            except Exception as e:  # noqa: BLE001 - every failure goes back to the test
                answer = 'ERR ' + repr(e).replace('\n', ' ')
            f.write(answer.encode('utf-8') + b'\n')
            f.flush()


def main():
    os.makedirs(FOLDER, exist_ok=True)
    make_certificate()
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(('127.0.0.1', 0))
    listener.listen(16)
    tmp = os.path.join(FOLDER, 'control.port.tmp')
    with open(tmp, 'w') as f:
        f.write(str(listener.getsockname()[1]))
    os.replace(tmp, os.path.join(FOLDER, 'control.port'))
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=client, args=(conn,), daemon=True).start()


if __name__ == '__main__':
    main()
