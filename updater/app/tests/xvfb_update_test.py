#!/usr/bin/env python3
"""The real VistrelUpdate under Xvfb: a temporary program folder, the test update server with two
signed packages, and the wizard driven by its step button (its mnemonics Alt+N, Alt+U, Alt+O,
sent with xdotool). Checks the installed files byte for byte, the staging folder, VERSION, the
requests the server received, and that a second start while the wizard runs ends at once; then
that SIGTERM during a hanging package transfer ends a second run cleanly.
Every wait is bounded; the test fails instead of hanging."""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def wait_for(what, condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.1)
    fail("timed out waiting for " + what)


def read_ini_value(path, key):
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.strip().startswith(key + "="):
                return line.strip().split("=", 1)[1]
    return None


def main():
    p = argparse.ArgumentParser()
    for name in ("updater", "sign", "packagewriter", "secret-key", "server"):
        p.add_argument("--" + name, required=True)
    args = p.parse_args()
    # A background job starts with SIGINT and SIGHUP ignored, which the programs started here would
    # inherit: they start with the default handling, as from a terminal or a desktop.
    for number in (signal.SIGINT, signal.SIGHUP):
        signal.signal(number, signal.SIG_DFL)
    for tool in ("Xvfb", "xdotool"):
        if shutil.which(tool) is None:
            fail(tool + " is missing (scripts/setup-debian.sh installs it)")

    base = tempfile.mkdtemp(prefix="vistrel-xvfb-update-")
    procs = []
    try:
        app = os.path.join(base, "app")
        www = os.path.join(base, "www")
        src = os.path.join(base, "src")
        runtime = os.path.join(base, "runtime")
        for d in (app, www, src, runtime, os.path.join(www, "p"), os.path.join(www, "zol", "update")):
            os.makedirs(d, exist_ok=True)
        os.chmod(runtime, 0o700)
        shutil.copy2(args.updater, os.path.join(app, "VistrelUpdate"))
        with open(os.path.join(app, "config.ini"), "w") as f:
            f.write("[GlobalKestrin]\nVERSION=1.2\nUpdateRun=YES\nLanguage=1\n")
        old = {"Vistrel": b"old program", "zh_CN.dll": b"old zh_CN", "zh_TW.dll": b"old zh_TW"}
        for name, data in old.items():
            with open(os.path.join(app, name), "wb") as f:
                f.write(data)

        # Two packages in FILE order; the second's Vistrel replaces the first's.
        new = {"a": {"Vistrel": b"program 1.3 (a)", "zh_CN.dll": b"zh_CN 1.3"},
               "b": {"Vistrel": b"program 1.3 (b)", "zh_TW.dll": b"zh_TW 1.3"}}
        for pkg, members in new.items():
            folder = os.path.join(src, pkg)
            os.makedirs(folder)
            files = []
            for name, data in members.items():
                files.append(os.path.join(folder, name))
                with open(files[-1], "wb") as f:
                    f.write(data)
            noise = os.path.join(folder, "notes.bin")
            with open(noise, "wb") as f:
                f.write(os.urandom(4096))
            files.append(noise)
            subprocess.run([args.packagewriter, os.path.join(www, "p", pkg + ".QVX")] + files, check=True, timeout=30)

        port_file = os.path.join(base, "port")
        log = os.path.join(base, "requests.log")
        open(log, "w").close()
        procs.append(subprocess.Popen([sys.executable, args.server, "--root", www, "--port-file", port_file,
                                       "--log", log], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for("the update server", lambda: os.path.exists(port_file), 10)
        port = int(open(port_file).read())
        description = os.path.join(www, "zol", "update", "Update.ini")
        with open(description, "w") as f:
            f.write("[VistrelDravik]\nVERSION=1.3\n")
            f.write(f"FILE0=http://127.0.0.1:{port}/p/a.QVX\nFILE1=http://127.0.0.1:{port}/p/b.QVX\n")
        subprocess.run([args.sign, "sign", args.secret_key, description,
                        os.path.join(www, "p", "a.QVX"), os.path.join(www, "p", "b.QVX")], check=True, timeout=30)

        # A display of our own. It must not reset when its last client leaves: the xdotool probes
        # come and go while the updater starts, and a reset drops every client, the updater too.
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                                 "-noreset"],
                                pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(xvfb)
        os.close(write_fd)
        display = ""
        deadline = time.monotonic() + 15
        while not display.endswith("\n") and time.monotonic() < deadline:
            chunk = os.read(read_fd, 16).decode()
            if not chunk:
                break
            display += chunk
        os.close(read_fd)
        if not display.strip():
            fail("Xvfb did not start")
        env = dict(os.environ)
        # libxkbcommon-x11 reads its atom names with strndup past a buffer that is not
        # NUL-terminated (harmless, inside the system library); the strict string check of
        # AddressSanitizer would stop the program before its window exists.
        if "ASAN_OPTIONS" in env:
            env["ASAN_OPTIONS"] = env["ASAN_OPTIONS"].replace("strict_string_checks=1", "strict_string_checks=0")
        # Leaks inside system libraries (D-Bus, fontconfig) are not ours: the project's list.
        if "suppressions=" not in env.get("LSAN_OPTIONS", ""):
            supp = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "lsan.supp")
            env["LSAN_OPTIONS"] = "suppressions=" + os.path.normpath(supp) + ":print_suppressions=0"
        env.update({"DISPLAY": ":" + display.strip(), "QT_QPA_PLATFORM": "xcb", "XDG_RUNTIME_DIR": runtime,
                    "VISTREL_TEST_CONNECTED": "1",
                    "VISTREL_TEST_UPDATE_ADDRESS": f"http://127.0.0.1:{port}/zol/update/Update.ini"})

        updater = subprocess.Popen([os.path.join(app, "VistrelUpdate")], cwd=base, env=env)
        procs.append(updater)
        window = []

        def find_window():
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^VistrelUpdate$"], env=env, capture_output=True,
                               text=True, timeout=10)
            window[:] = r.stdout.split()
            return bool(window)

        wait_for("the wizard window", find_window, 30)
        if read_ini_value(os.path.join(app, "config.ini"), "UpdateRun") != "NO":
            fail("the gate did not set UpdateRun back to NO")

        # A second start while the wizard runs ends at once, without a window of its own.
        second = subprocess.run([os.path.join(app, "VistrelUpdate")], cwd=base, env=env, timeout=30)
        if second.returncode != 0:
            fail("the second instance ended with %d" % second.returncode)

        def key(keys):
            subprocess.run(["xdotool", "windowfocus", "--sync", window[0]], env=env, timeout=10,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(["xdotool", "key", "--window", window[0], keys], env=env, timeout=10, check=True)

        def requests():
            with open(log) as f:
                return [line.rstrip("\n").split("\t") for line in f if line.strip()]

        def press_until(keys, done):
            # A key sent before the window takes input is lost, so it is sent again until done()
            # (a step button's mnemonic does nothing once its step has begun).
            def pressed():
                if done():
                    return True
                key(keys)
                time.sleep(0.5)
                return done()
            return pressed

        def expect_end(process, after):
            try:
                code = process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                fail("VistrelUpdate did not end after " + after)
            if code != 0:
                fail("VistrelUpdate ended with %d after %s" % (code, after))

        def press_next_until(count):  # Next: fetch the description and compare
            return press_until("alt+n", lambda: len(requests()) >= count)

        wait_for("the description request", press_next_until(1), 30)

        def update_done():
            return read_ini_value(os.path.join(app, "config.ini"), "VERSION") == "1.3"

        wait_for("the update to finish", press_until("alt+u", update_done), 60)  # Update, once offered
        time.sleep(0.5)
        key("alt+o")  # Finish closes the wizard
        expect_end(updater, "Finish")

        expected = {"Vistrel": new["b"]["Vistrel"], "zh_CN.dll": new["a"]["zh_CN.dll"], "zh_TW.dll": new["b"]["zh_TW.dll"]}
        for name, data in expected.items():
            with open(os.path.join(app, name), "rb") as f:
                if f.read() != data:
                    fail(name + " was not replaced byte for byte")
        if os.path.exists(os.path.join(app, "UpdateTemp")):
            fail("the staging folder was left behind")
        if os.path.exists(os.path.join(app, "notes.bin")):
            fail("a member that is not one of the three files was installed")
        host = f"127.0.0.1:{port}"
        want = [["GET", "/zol/update/Update.ini", host], ["GET", "/p/a.QVX", host], ["GET", "/p/b.QVX", host]]
        if requests() != want:
            fail("the server received %r, not %r" % (requests(), want))
        # A second run: SIGTERM while a package transfer hangs ends the updater as its Cancel does:
        # status 0, nothing installed, VERSION kept, no partial download left.
        with open(os.path.join(app, "config.ini"), "w") as f:
            f.write("[GlobalKestrin]\nVERSION=1.3\nUpdateRun=YES\nLanguage=1\n")
        shutil.copy(os.path.join(www, "p", "a.QVX"), os.path.join(www, "p", "c.QVX"))
        with open(description, "w") as f:
            f.write(f"[VistrelDravik]\nVERSION=1.4\nFILE0=http://127.0.0.1:{port}/p/c.QVX\n")
        subprocess.run([args.sign, "sign", args.secret_key, description, os.path.join(www, "p", "c.QVX")], check=True,
                       timeout=30)
        with open(os.path.join(www, ".rules.json"), "w") as f:
            f.write('{"/p/c.QVX": {"stall_after": 100}}')
        updater = subprocess.Popen([os.path.join(app, "VistrelUpdate")], cwd=base, env=env)
        procs.append(updater)
        wait_for("the second wizard window", find_window, 30)
        wait_for("the second description request", press_next_until(4), 30)

        def package_requested():
            return any(r[1] == "/p/c.QVX" for r in requests())

        wait_for("the package request", press_until("alt+u", package_requested), 60)
        updater.send_signal(signal.SIGTERM)
        expect_end(updater, "SIGTERM")
        for name, data in expected.items():
            with open(os.path.join(app, name), "rb") as f:
                if f.read() != data:
                    fail(name + " changed although the update was ended")
        if read_ini_value(os.path.join(app, "config.ini"), "VERSION") != "1.3":
            fail("VERSION changed although nothing was installed")
        private = os.path.join(runtime, "vistrel")
        left = [n for n in (os.listdir(private) if os.path.isdir(private) else []) if n.endswith(".QVX")]
        if left:
            fail("partial downloads were left: %r" % left)
        print("ok: VistrelUpdate installed version 1.3 under Xvfb, and SIGTERM ended a hanging download cleanly")
        return 0
    finally:
        for proc in reversed(procs):
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
