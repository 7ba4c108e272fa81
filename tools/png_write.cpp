// PNG writing for dod-capture.
