#!/usr/bin/python3
"""Measures the browser build in headless Chromium and prints the figures.

    measure_web.py --web build-web/web [--hidden SECONDS] [--frames N] [--player-only]

Serves the page on 127.0.0.1 itself and measures: the time a frame takes
(drawn and handed to the canvas) in each build, in the test mode, with the
presenter the page picks and with each of the two (2D context, WebGL);
the page's weight (what a visitor fetches, for each build); the time to first paint
and to "ready" on a throttled link (1.6 Mbit/s down, 150 ms round trip, the
cache off); and playback with the page hidden (the window minimised) for
--hidden seconds: the music heard, whether the output ever ran dry, and
the picture against the music on return. For the module player page
(player.html): its weight in each build, and on the same link the time to
"ready" (the program running) and to the tune loaded by ?url= and playing.
--player-only measures the player page alone; with --hidden it also plays
the tune there with the window minimised.
"""
import argparse
import functools
import http.server
import os
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service

MIX_RATE = 44100
LINK = {'offline': False, 'latency': 150, 'downloadThroughput': 200000, 'uploadThroughput': 93750}
PAGE_FILES = ['index.html', 'page_load.js', 'audio_worklet.js']
PLAYER_FILES = ['player.html', 'page_load.js', 'audio_worklet.js']
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    """The web folder, and the tune at /fixtures/tune.xm for the player page."""
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path != '/fixtures/tune.xm':
            return super().do_GET()
        with open(os.path.join(SOURCE, 'assets', 'tune.xm'), 'rb') as tune:
            data = tune.read()
        self.send_response(200)
        self.send_header('Content-Type', 'application/octet-stream')
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def browser_start(profile):
    options = Options()
    options.binary_location = '/usr/bin/chromium'
    for argument in ['--headless', '--disable-gpu', '--no-first-run', '--disable-dev-shm-usage',
                     '--disable-background-networking', '--disable-component-update', '--disable-sync',
                     '--user-data-dir=' + profile] + os.environ.get('DOD_CHROMIUM_FLAGS', '').split():
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument('--no-sandbox')  # Chromium's sandbox refuses to run as root
    return webdriver.Chrome(options=options, service=Service('/usr/bin/chromedriver'))


def wait_for(condition, what, seconds=60):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            sys.exit(f'measure_web.py: waited {seconds} s for {what}')
        time.sleep(0.02)


def state(driver):
    return driver.execute_script('return document.body && document.body.dataset.state')


# Adds up the time the canvas takes in the calls that present a frame
# (putImageData of the 2D context, texSubImage2D and drawArrays of WebGL),
# installed before the page's own scripts; dodPresentedFinish() waits for
# WebGL to have done what it was given.
PUT_TIMER = """
window.dodPutMs = 0;
const timed = (prototype, name) => {
  const call = prototype[name];
  prototype[name] = function (...args) {
    const start = performance.now();
    const result = call.apply(this, args);
    window.dodPutMs += performance.now() - start;
    return result;
  };
};
timed(CanvasRenderingContext2D.prototype, 'putImageData');
timed(WebGLRenderingContext.prototype, 'texSubImage2D');
timed(WebGLRenderingContext.prototype, 'drawArrays');
timed(WebGLRenderingContext.prototype, 'finish');
window.dodPresentedFinish = () => {
  const gl = Module.canvas.dataset.presenter === 'webgl' ? Module.canvas.getContext('webgl') : null;
  if (gl) gl.finish();
};
"""


def frame_times(driver, url, build, frames, query=''):
    """Milliseconds a frame (the best of seven runs of frames each, after a
    warm-up that lets the engine optimise the code; the best, because other
    work on the machine only ever adds time): all of it (WebGL's work on the
    frames waited for at the end of a run), and the part the program takes
    outside the calls that present; and the presenter."""
    driver.get(f'{url}?seed=1&frames=1&build={build}{query}')
    wait_for(lambda: state(driver) == 'stepped', f'the {build} build')
    driver.execute_script('Module._DodStep(1200)')
    runs = [driver.execute_script(f'window.dodPutMs = 0; const t = performance.now(); Module._DodStep({frames}); '
                                  f'dodPresentedFinish(); '
                                  f'return [(performance.now() - t) / {frames}, window.dodPutMs / {frames}];')
            for _ in range(7)]
    best = min(runs)
    return best[0], best[0] - best[1], driver.execute_script('return Module.canvas.dataset.presenter')


def throttled_load(driver, url, build):
    """First paint and "ready" in ms from navigation on the throttled link."""
    driver.execute_cdp_cmd('Network.enable', {})
    driver.execute_cdp_cmd('Network.setCacheDisabled', {'cacheDisabled': True})
    driver.execute_cdp_cmd('Network.emulateNetworkConditions', LINK)
    try:
        driver.get(f'{url}?seed=1&build={build}')
        wait_for(lambda: state(driver) == 'ready', 'ready on the slow link')
        return driver.execute_script("""
            const paint = performance.getEntriesByName('first-paint')[0];
            const ready = performance.getEntriesByName('dod-ready')[0];
            return [paint ? paint.startTime : null, ready ? ready.startTime : null];""")
    finally:
        driver.execute_cdp_cmd('Network.emulateNetworkConditions',
                               {'offline': False, 'latency': 0, 'downloadThroughput': -1, 'uploadThroughput': -1})
        driver.execute_cdp_cmd('Network.setCacheDisabled', {'cacheDisabled': False})


def player_load(driver, url, build):
    """The player page on the throttled link: ms from navigation to "ready"
    and to the tune (fetched by ?url=) loaded, its facts shown."""
    driver.execute_cdp_cmd('Network.enable', {})
    driver.execute_cdp_cmd('Network.setCacheDisabled', {'cacheDisabled': True})
    driver.execute_cdp_cmd('Network.emulateNetworkConditions', LINK)
    try:
        driver.get(f'{url}?url=fixtures/tune.xm&build={build}')
        wait_for(lambda: driver.execute_script('return document.body.dataset.song') == 'loaded', 'the tune loaded')
        loaded = driver.execute_script('return performance.now()')
        ready = driver.execute_script("return performance.getEntriesByName('dod-player-ready')[0].startTime")
        return ready, loaded
    finally:
        driver.execute_cdp_cmd('Network.emulateNetworkConditions',
                               {'offline': False, 'latency': 0, 'downloadThroughput': -1, 'uploadThroughput': -1})
        driver.execute_cdp_cmd('Network.setCacheDisabled', {'cacheDisabled': False})


def player_hidden(driver, url, seconds):
    """The player page playing the tune with the window minimised for
    seconds: the music heard meanwhile (s) and the output frames that found
    no block."""
    def window_state_set(window_state):
        window = driver.execute_cdp_cmd('Browser.getWindowForTarget', {})
        driver.execute_cdp_cmd('Browser.setWindowBounds',
                               {'windowId': window['windowId'], 'bounds': {'windowState': window_state}})

    heard = 'return window.player.songFrameHeard() / window.player.audio.rate'
    driver.get(f'{url}?url=fixtures/tune.xm')
    wait_for(lambda: driver.execute_script('return document.body.dataset.song') == 'loaded', 'the tune loaded')
    driver.find_element('id', 'play').click()
    wait_for(lambda: driver.execute_script('return document.body.dataset.playing') == 'yes', 'the tune playing')
    window_state_set('minimized')
    wait_for(lambda: driver.execute_script('return document.hidden'), 'the page hidden')
    before, start = driver.execute_script(heard), time.monotonic()
    time.sleep(seconds)
    after, spell = driver.execute_script(heard), time.monotonic() - start
    starved = driver.execute_script('return window.player.audio.starved')
    window_state_set('normal')
    return spell, after - before, starved


def hidden_playback(driver, url, seconds):
    def audio():
        return driver.execute_script(
            'return {heard: Module._DodAudioHeard(), starved: Module.dodAudio.starved, '
            'frames: Module._DodShowFrames(), hidden: document.hidden, puts: window.dodPuts || 0}')

    def window_state_set(window_state):
        window = driver.execute_cdp_cmd('Browser.getWindowForTarget', {})
        driver.execute_cdp_cmd('Browser.setWindowBounds',
                               {'windowId': window['windowId'], 'bounds': {'windowState': window_state}})

    driver.get(f'{url}?seed=1')
    wait_for(lambda: state(driver) == 'ready', 'ready')
    driver.find_element('id', 'start').click()
    wait_for(lambda: audio()['heard'] > MIX_RATE, 'a second of music')
    window_state_set('minimized')
    wait_for(lambda: audio()['hidden'], 'the page hidden')
    before, start = audio(), time.monotonic()
    time.sleep(seconds)
    after, spell = audio(), time.monotonic() - start
    window_state_set('normal')
    wait_for(lambda: not audio()['hidden'], 'the page shown')
    time.sleep(0.5)
    back = audio()
    return {'spell': spell, 'heard': (after['heard'] - before['heard']) / MIX_RATE, 'starved': after['starved'],
            'lag': back['heard'] * 60 / MIX_RATE - back['frames']}


def main():
    parser = argparse.ArgumentParser(description='Figures of the browser build in headless Chromium.')
    parser.add_argument('--web', required=True, help='the web folder of the browser build')
    parser.add_argument('--hidden', type=float, default=60, help='seconds of playback with the page hidden (60)')
    parser.add_argument('--frames', type=int, default=600, help='frames a timing run draws (600)')
    parser.add_argument('--player-only', action='store_true', help='measure the module player page alone')
    args = parser.parse_args()
    folder = os.path.abspath(args.web)
    for name in PAGE_FILES + PLAYER_FILES + ['dod.js', 'dod.wasm', 'dod-simd.js', 'dod-simd.wasm',
                                             'dod-player.wasm', 'dod-simd-player.wasm']:
        if not os.path.isfile(os.path.join(folder, name)):
            parser.error(f'{os.path.join(folder, name)} is missing: build the browser build first')
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(QuietHandler, directory=folder))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f'http://127.0.0.1:{server.server_address[1]}/index.html'
    with tempfile.TemporaryDirectory(prefix='dod-web-measure-') as profile:
        driver = browser_start(profile)
        driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': PUT_TIMER})
        try:
            for build, program in [('plain', 'dod-player'), ('simd', 'dod-simd-player')]:
                weight = sum(os.path.getsize(os.path.join(folder, name))
                             for name in PLAYER_FILES + [program + '.js', program + '.wasm'])
                ready, loaded = player_load(driver, url.replace('index.html', 'player.html'), build)
                print(f'{build:5}  player page: weight {weight / 1000:.0f} kB; at 1.6 Mbit/s, 150 ms: ready '
                      f'{ready:.0f} ms, tune loaded {loaded:.0f} ms', flush=True)
            if args.hidden > 0:
                spell, heard, starved = player_hidden(driver, url.replace('index.html', 'player.html'), args.hidden)
                print(f'player page hidden {spell:.1f} s: music heard {heard:.2f} s, output ran dry for {starved} frames',
                      flush=True)
            for build, program in [('plain', 'dod'), ('simd', 'dod-simd')] if not args.player_only else []:
                weight = sum(os.path.getsize(os.path.join(folder, name))
                             for name in PAGE_FILES + [program + '.js', program + '.wasm'])
                for asked in ['', '2d', 'webgl']:
                    total, program_part, presenter = frame_times(driver, url, build, args.frames,
                                                                 f'&presenter={asked}' if asked else '')
                    picked = '' if asked else ', picked by the page'
                    print(f'{build:5}  frame {total:.3f} ms, of which the program {program_part:.3f} ms and the '
                          f'canvas {total - program_part:.3f} ms ({presenter}{picked})', flush=True)
                print(f'{build:5}  page weight {weight / 1000:.0f} kB', flush=True)
                paint, ready = throttled_load(driver, url, build)
                print(f'{build:5}  at 1.6 Mbit/s, 150 ms: first paint {paint:.0f} ms, ready {ready:.0f} ms', flush=True)
            if args.hidden > 0 and not args.player_only:
                hidden = hidden_playback(driver, url, args.hidden)
                print(f'hidden {hidden["spell"]:.1f} s: music heard {hidden["heard"]:.2f} s, output ran dry for '
                      f'{hidden["starved"]} frames, picture behind the music by {hidden["lag"]:.1f} frames on return')
        finally:
            driver.quit()
            server.shutdown()


if __name__ == '__main__':
    main()
