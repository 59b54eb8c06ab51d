#!/usr/bin/env python3
"""The web service of the account tests: HTTPS on 127.0.0.1 with a certificate made for this run.

    test_service.py FOLDER

makes FOLDER/cert.pem and FOLDER/key.pem with openssl, listens on a free port of 127.0.0.1 and prints
"PORT <n>" once it is ready. It answers the account calls (sign-in with an optional one-time code, rotating
refresh tokens, profile, cloud flag, verification mail, feedback, browser sign-in, sign-out), keeps a log
of every call and takes one-shot faults. The test drives it below "/_test/" (never logged):

    GET  /_test/log              every call so far: method, path, headers, body text, the client's port (one per
                                 connection)
    POST /_test/reset            forgets log, faults and browser sign-ins (tokens stay valid)
    POST /_test/expire           every access token expires
    POST /_test/revoke           {"email"}: every token of the account is revoked (as a sign-out does)
    POST /_test/fault            {"path", "kind", ...}: the next call of that path gets the fault
    POST /_test/confirm          {"user_code"}: the user confirms the browser sign-in
    POST /_test/release          lets held calls go on
    GET  /_test/totp             the current one-time code of the account with a second factor
    POST /_test/update           {"reply"}: what "/api/v1/updates/check" answers from now on (else "no update")
    POST /_test/file             {"name", "base64"}: a file that "/downloads/<name>" serves
    POST /_test/session          {"email"}: a fresh refresh token of that account, as a sign-in would give
    POST /_test/profile          {"email", ...}: sets fields of that account's profile (e.g. "email_verified")
    POST /_test/sync             {"email"}: the account's sync store: key -> {kind, name, version, deleted, data}
    POST /_test/sync/put         {"email", "kind", "name", "data"} stores a version as another computer would;
                                 with "deleted": true it leaves a tombstone; the data is stored unchecked; with
                                 "version" the item gets exactly that version (a server restored from a backup
                                 goes back, a 64-bit counter or a time stamp goes past 2^31), else one more
    POST /_test/sync/put_many    {"email", "items": [{"kind", "name", "data"}, ...]}: the same for many items at once

The sync store keeps per account and item (kind, percent-decoded name) a version that grows by one with every
write, the data and a tombstone after a deletion. A write ("PUT", or "DELETE ...?base_version=") whose base version
is not the item's current one (0 for an item never written) gets 409.

A fault with "times" n applies to the next n calls; with "method" only to calls of that method. "/api/v1/test/expired" refuses every token. Fault kinds: "status" (status, body text, content type), "delay" (ms, then the normal answer), "hold" (waits
for /_test/release, then the normal answer), "huge" (megabytes of a JSON string), "deep" (nesting), "redirect"
(302 to "location", by default elsewhere), "trickle" (one byte every ms for seconds, "length" announced), "cut"
(half the announced body, then closes), "endless" (bytes without a length until the client leaves).
"""
import base64
import hashlib
import hmac
import http.server
import json
import os
import secrets
import ssl
import struct
import subprocess
import sys
import threading
import time
import urllib.parse

ACCOUNTS = {
    "anna@example.org": {"password": "geheim 123", "totp_secret": None},
    "mfa@example.org": {"password": "zweiter Faktor", "totp_secret": b"vellora-test-secret"},
}

lock = threading.Lock()
released = threading.Condition(lock)
state = {}


def reset():
    state.update(log=[], faults={}, polls={}, update_reply={"update": False}, files={})


state.update(access={}, refresh={}, profiles={}, release_count=0, sync={})
reset()


def totp(secret, at=None):
    counter = int((at if at is not None else time.time()) // 30)
    digest = hmac.new(secret, struct.pack(">Q", counter), hashlib.sha1).digest()
    offset = digest[-1] & 0x0F
    value = struct.unpack(">I", digest[offset:offset + 4])[0] & 0x7FFFFFFF
    return "%06d" % (value % 1000000)


def profile_of(email):
    return state["profiles"].setdefault(email, {
        "email": email, "email_verified": False, "cloud_sync": False, "beta_tester": False})


def revoke(email):
    for table in (state["access"], state["refresh"]):  # every token of that account issued so far
        for token in [t for t, owner in table.items() if owner == email]:
            del table[token]


def new_tokens(email):
    access = "acc-" + secrets.token_hex(8)
    refresh = "ref-" + secrets.token_hex(8)
    state["access"][access] = email
    state["refresh"][refresh] = email
    return access, refresh


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True  # headers and body leave at once, not after the peer's delayed ACK

    def log_message(self, *args):
        pass

    def send_json(self, status, value, extra_headers=()):
        data = b"" if value is None else json.dumps(value).encode()
        self.send_raw(status, data, "application/json", extra_headers)

    def send_raw(self, status, data, content_type, extra_headers=()):
        self.send_response(status)
        if data:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for name, value in extra_headers:
            self.send_header(name, value)
        self.end_headers()
        if data:
            self.wfile.write(data)

    def do_GET(self):
        self.handle_call("GET")

    def do_POST(self):
        self.handle_call("POST")

    def do_PATCH(self):
        self.handle_call("PATCH")

    def do_PUT(self):
        self.handle_call("PUT")

    def do_DELETE(self):
        self.handle_call("DELETE")

    def handle_call(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        path = self.path
        if path.startswith("/_test/"):
            return self.control(method, path, raw)

        with lock:
            entry = {"method": method, "path": path, "headers": dict(self.headers.items()),
                     "body": raw.decode("utf-8", "replace"), "has_body": length > 0,
                     "client_port": self.client_address[1]}
            state["log"].append(entry)
            fault = state["faults"].get(path.split("?")[0])
            if fault is not None and fault.get("method", method) != method:
                fault = None  # armed for another method of that path
            if fault is not None:
                fault["times"] = fault.get("times", 1) - 1
                if fault["times"] <= 0:
                    del state["faults"][path.split("?")[0]]

        if fault is not None and self.apply_fault(fault):
            return
        if method == "GET" and path.startswith("/downloads/"):
            with lock:
                data = state["files"].get(path[len("/downloads/"):])
            if data is None:
                return self.send_json(404, {"code": "not_found", "message": "Nicht gefunden."})
            return self.send_raw(200, data, "application/octet-stream")
        try:
            body = json.loads(raw) if raw else None
        except ValueError:
            return self.send_json(400, {"code": "bad_json", "message": "Ungültige Anfrage."})
        with lock:
            status, reply = self.answer(method, path, body)
            entry["reply"] = reply
        self.send_json(status, reply)

    def apply_fault(self, fault):
        kind = fault["kind"]
        if kind == "delay":
            time.sleep(fault.get("ms", 1000) / 1000.0)
            return False
        if kind == "hold":
            with lock:
                seen = state["release_count"]
                released.wait_for(lambda: state["release_count"] != seen, timeout=60)
            return False
        if kind == "status":
            self.send_raw(fault.get("status", 500), fault.get("body", "").encode(),
                          fault.get("content_type", "application/json"))
        elif kind == "huge":
            size = int(fault.get("megabytes", 8) * 1024 * 1024)
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(size + 2))
            self.end_headers()
            try:
                self.wfile.write(b'"')
                chunk = b"x" * 65536
                for _ in range(size // 65536):
                    self.wfile.write(chunk)
                self.wfile.write(b"x" * (size % 65536) + b'"')
            except OSError:
                pass
        elif kind == "deep":
            depth = fault.get("depth", 100000)
            self.send_raw(200, (b"[" * depth) + (b"]" * depth), "application/json")
        elif kind == "redirect":
            self.send_raw(302, b"", "text/plain", [("Location", fault.get("location", "https://evil.example/steal"))])
        elif kind == "trickle":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(fault.get("length", 100000000)))
            self.end_headers()
            end = time.time() + fault.get("seconds", 30)
            try:
                while time.time() < end:
                    self.wfile.write(b" ")
                    self.wfile.flush()
                    time.sleep(fault.get("interval_ms", 100) / 1000.0)
            except OSError:
                pass
        elif kind == "endless":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Connection", "close")
            self.end_headers()
            end = time.time() + fault.get("seconds", 60)
            try:
                chunk = b"z" * 65536
                while time.time() < end:
                    self.wfile.write(chunk)
            except OSError:
                pass
        elif kind == "cut" and self.path.startswith("/downloads/"):
            with lock:
                data = state["files"].get(self.path[len("/downloads/"):], b"")
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[:len(data) // 2])
            self.wfile.flush()
        elif kind == "cut":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b'{"email": "cut@example.org", "pad": "' + b"y" * 400)
            self.wfile.flush()
        self.close_connection = True
        return True

    def bearer_email(self):
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("Bearer "):
            return None
        return state["access"].get(auth[len("Bearer "):])

    def answer(self, method, path, body):
        body = body if isinstance(body, dict) else {}
        unauthorised = (401, {"code": "unauthorized", "message": "Nicht angemeldet."})

        if method == "POST" and path == "/api/v1/auth/login":
            account = ACCOUNTS.get(body.get("email"))
            if account is None or account["password"] != body.get("password"):
                return 401, {"code": "invalid_credentials", "message": "E-Mail oder Passwort falsch."}
            secret = account["totp_secret"]
            if secret is not None:
                code = body.get("totp") or ""
                if code == "":
                    return 401, {"code": "mfa_required", "message": "Bitte den Bestätigungscode eingeben."}
                if code != totp(secret):
                    return 401, {"code": "mfa_invalid", "message": "Der Code stimmt nicht."}
            access, refresh = new_tokens(body["email"])
            return 200, {"access_token": access, "refresh_token": refresh, "user": profile_of(body["email"])}

        if method == "POST" and path == "/api/v1/auth/refresh":
            email = state["refresh"].pop(body.get("refresh_token"), None)
            if email is None:
                return 401, {"code": "invalid_refresh", "message": "Sitzung abgelaufen."}
            access, refresh = new_tokens(email)
            return 200, {"access_token": access, "refresh_token": refresh}

        if method == "POST" and path == "/api/v1/auth/app-login/start":
            poll_token = "poll-" + secrets.token_hex(8)
            user_code = "%04d-%04d" % (secrets.randbelow(10000), secrets.randbelow(10000))
            state["polls"][poll_token] = {"user_code": user_code, "email": None}
            host = self.headers.get("Host", "127.0.0.1")
            return 200, {"poll_token": poll_token, "user_code": user_code,
                         "url": "https://%s/app-anmeldung?code=%s" % (host, user_code)}

        if method == "POST" and path == "/api/v1/auth/app-login/poll":
            poll = state["polls"].get(body.get("poll_token"))
            if poll is None:
                return 410, {"code": "poll_expired", "message": "Anmeldung abgelaufen."}
            if poll["email"] is None:
                return 200, {"status": "pending"}
            del state["polls"][body["poll_token"]]
            access, refresh = new_tokens(poll["email"])
            return 200, {"status": "ok", "access_token": access, "refresh_token": refresh,
                         "user": profile_of(poll["email"])}

        if method == "POST" and path == "/api/v1/auth/logout":
            email = self.bearer_email()
            if email is None:
                return unauthorised
            revoke(email)
            return 204, None

        if path == "/api/v1/me" and method in ("GET", "PATCH"):
            email = self.bearer_email()
            if email is None:
                return unauthorised
            profile = profile_of(email)
            if method == "PATCH" and "cloud_sync" in body:
                profile["cloud_sync"] = bool(body["cloud_sync"])
            return 200, profile

        if method == "POST" and path in ("/api/v1/auth/resend-verification", "/api/v1/feedback"):
            if self.bearer_email() is None:
                return unauthorised
            return 200, {"ok": True}

        if method == "GET" and path.split("?")[0] == "/api/v1/updates/check":
            return 200, state["update_reply"]

        if path == "/api/v1/test/expired":
            return unauthorised

        if path == "/api/v1/sync" or path.startswith("/api/v1/sync/"):
            email = self.bearer_email()
            if email is None:
                return unauthorised
            return sync_call(email, method, path, body)

        return 404, {"code": "not_found", "message": "Nicht gefunden."}

    def control(self, method, path, raw):
        body = json.loads(raw) if raw else {}
        with lock:
            if path == "/_test/log":
                return self.send_json(200, state["log"])
            if path == "/_test/reset":
                reset()
            elif path == "/_test/revoke":
                revoke(body["email"])
            elif path == "/_test/expire":
                state["access"].clear()
            elif path == "/_test/fault":
                state["faults"][body["path"]] = body
            elif path == "/_test/confirm":
                for poll in state["polls"].values():
                    if poll["user_code"] == body["user_code"]:
                        poll["email"] = body.get("email", "anna@example.org")
            elif path == "/_test/update":
                state["update_reply"] = body["reply"]
            elif path == "/_test/file":
                state["files"][body["name"]] = base64.b64decode(body["base64"])
            elif path == "/_test/release":
                state["release_count"] += 1
                released.notify_all()
            elif path == "/_test/profile":
                profile_of(body["email"]).update({k: v for k, v in body.items() if k != "email"})
            elif path == "/_test/totp":
                return self.send_json(200, {"code": totp(ACCOUNTS["mfa@example.org"]["totp_secret"])})
            elif path == "/_test/sync":
                return self.send_json(200, sync_store(body["email"]))
            elif path == "/_test/sync/put":
                return self.send_json(200, put_as_other_computer(body["email"], body))
            elif path == "/_test/sync/put_many":
                for entry in body["items"]:
                    put_as_other_computer(body["email"], entry)
                return self.send_json(200, {"count": len(body["items"])})
            elif path == "/_test/session":
                access, refresh = new_tokens(body["email"])
                return self.send_json(200, {"access_token": access, "refresh_token": refresh})
            else:
                return self.send_json(404, {})
        self.send_json(200, {})


def sync_store(email):
    return state["sync"].setdefault(email, {})


def put_as_other_computer(email, entry):
    store = sync_store(email)
    key = entry["kind"] + "/" + entry["name"]
    item = store.get(key, {"kind": entry["kind"], "name": entry["name"], "version": 0})
    item.update(version=entry.get("version", item["version"] + 1), deleted=bool(entry.get("deleted", False)),
                data=None if entry.get("deleted") else entry.get("data"), device_name="other")
    store[key] = item
    return item


def sync_call(email, method, path, body):
    store = sync_store(email)
    address, _, query = path.partition("?")
    if address == "/api/v1/sync":
        if method != "GET":
            return 405, {"code": "method", "message": "Nicht erlaubt."}
        return 200, {"items": [{"kind": i["kind"], "name": i["name"], "version": i["version"],
                                "deleted": i["deleted"]} for i in store.values()]}

    parts = address[len("/api/v1/sync/"):].split("/")
    if len(parts) != 2 or not parts[0] or not parts[1]:
        return 404, {"code": "not_found", "message": "Nicht gefunden."}
    try:
        kind, name = parts[0], urllib.parse.unquote(parts[1], errors="strict")
    except UnicodeDecodeError:
        return 400, {"code": "bad_name", "message": "Ungültiger Name."}
    key = kind + "/" + name
    item = store.get(key)
    current = item["version"] if item is not None else 0

    if method == "GET":
        if item is None or item["deleted"]:
            return 404, {"code": "not_found", "message": "Nicht gefunden."}
        return 200, {"kind": kind, "name": name, "version": item["version"], "data": item["data"]}

    if method == "PUT":
        if not isinstance(body.get("base_version"), int) or body["base_version"] != current:
            return 409, {"code": "conflict", "message": "Version veraltet.", "version": current}
        item = {"kind": kind, "name": name, "version": current + 1, "deleted": False, "data": body.get("data"),
                "device_name": body.get("device_name")}
        store[key] = item
        return 200, {"version": item["version"]}

    if method == "DELETE":
        arguments = urllib.parse.parse_qs(query)
        if item is None or item["deleted"]:
            return 404, {"code": "not_found", "message": "Nicht gefunden."}
        if arguments.get("base_version") != [str(current)]:
            return 409, {"code": "conflict", "message": "Version veraltet.", "version": current}
        item.update(version=current + 1, deleted=True, data=None,
                    device_name=(arguments.get("device_name") or [""])[0])
        return 200, {"version": item["version"]}

    return 405, {"code": "method", "message": "Nicht erlaubt."}


def main():
    folder = sys.argv[1]
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                    "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.handle_error = lambda request, address: None  # refused handshakes are part of the tests
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    # The handshake happens in the thread of each call, so a client that stalls in it holds up no other.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print("PORT %d" % server.server_address[1], flush=True)

    # Ends with the test that started it: when its stdin closes.
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    main()
