#!/usr/bin/python3
"""FTP server for the exchange tests (pyftpdlib, run with /usr/bin/python3).

    ftp_server.py ROOT UPLOAD_USER UPLOAD_PASSWORD [--hostile-listing] [--drip]

Accounts on 127.0.0.1 (a free port, printed as "PORT n" on standard output):
  anonymous            reads and lists everything; in incoming/ it may only
                       upload and rename (no reading, no deleting)
  UPLOAD_USER          the same rights as anonymous
  master / secret      full rights everywhere
  reader / secret      reads and lists, never deletes
In incoming/norename/ the uploaders may store files but not rename them;
in norename/ the master may store and delete but not rename.
--hostile-listing adds names with path separators, "." and ".." to every
name listing. --drip moves every download and upload (not the listings) at
about 2 bytes a second. With BRELTO_TEST_FTP_LOG set, every command received is
appended to that file as "USER COMMAND ARG". The server ends when its
standard input closes.
"""
import logging
import os
import sys
import threading
import warnings

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

# "../evil.dat" names a real file one level up from incoming/.
HOSTILE_NAMES = ["../evil.dat", "brt/../../evil.dat", "..\\evil.dat", ".", ".."]


class HostileHandler(FTPHandler):
    def ftp_NLST(self, path):
        # Answer with the real names plus names a client must never use.
        try:
            names = sorted(self.run_as_current_user(self.fs.listdir, path))
        except OSError as err:
            self.respond("550 %s." % err)
            return None
        data = "".join(n + "\r\n" for n in names + HOSTILE_NAMES)
        self.push_dtp_data(data.encode("utf-8", "replace"), cmd="NLST")
        return path


def with_command_log(base, path):
    """A handler class that also records each command it receives."""

    class Logged(base):
        def pre_process_command(self, line, cmd, arg):
            with open(path, "a") as log:
                log.write("%s %s %s\n" % (self.username or "-", cmd, arg or ""))
            return super().pre_process_command(line, cmd, arg)

    return Logged


def main():
    root, upload_user, upload_password = sys.argv[1:4]
    hostile = "--hostile-listing" in sys.argv[4:]
    root = os.path.realpath(root)
    incoming = os.path.join(root, "incoming")
    norename = os.path.join(incoming, "norename")
    os.makedirs(norename, exist_ok=True)
    master_norename = os.path.join(root, "norename")
    os.makedirs(master_norename, exist_ok=True)

    warnings.simplefilter("ignore")
    logging.disable(logging.CRITICAL)
    auth = DummyAuthorizer()
    auth.add_user("master", "secret", root, perm="elradfmwMT")
    auth.override_perm("master", master_norename, perm="elradw", recursive=True)
    auth.add_user("reader", "secret", root, perm="elr")
    auth.add_anonymous(root, perm="elr")
    auth.add_user(upload_user, upload_password, root, perm="elr")
    for user in ("anonymous", upload_user):
        # The narrower directory first: the first override that covers a
        # path decides.
        auth.override_perm(user, norename, perm="elw")
        auth.override_perm(user, incoming, perm="elwf", recursive=True)

    handler = HostileHandler if hostile else FTPHandler
    if os.environ.get("BRELTO_TEST_FTP_LOG"):
        handler = with_command_log(handler, os.environ["BRELTO_TEST_FTP_LOG"])
    if "--drip" in sys.argv[4:]:
        class Drip(ThrottledDTPHandler):
            read_limit = 2
            write_limit = 2

            def _throttle_bandwidth(self, len_chunk, max_speed):
                if self.cmd not in ("NLST", "LIST", "MLSD"):
                    super()._throttle_bandwidth(len_chunk, max_speed)

        handler.dtp_handler = Drip
    handler.use_sendfile = False  # with sendfile, some replies wait for the next poll
    handler.authorizer = auth
    handler.banner = "test server ready"
    handler.auth_failed_timeout = 0.05
    server = FTPServer(("127.0.0.1", 0), handler)
    server.max_cons = 64

    def watch_parent():
        sys.stdin.buffer.read()
        os._exit(0)

    threading.Thread(target=watch_parent, daemon=True).start()
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()
