"""Commands of the opener group keep to the opener's scope, also for paths."""

# Through the page's bridge; answers "ok" or the refusal's text.
CALL = """
const done = arguments[arguments.length - 1];
window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: arguments[0], args: arguments[1]}))
    .then(() => done("ok"), (error) => done(error.message));
"""


def test_reveal_item_in_dir_is_refused_for_paths_outside_the_opener_scope(launch):
    app = launch()
    app.wait_ready()
    for path in ("/etc/passwd", "/no/such/file", app.home.path):
        answer = app.driver.execute_async_script(CALL, "plugin:opener|reveal_item_in_dir", {"path": path})
        # The same refusal whether the path exists or not.
        assert answer == f"Not allowed to reveal path {path}", answer
