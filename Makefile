# The README's commands. Each installs missing Debian packages when run as root.
.PHONY: demo test dist

demo:
	scripts/demo

test:
	scripts/test

dist:
	scripts/dist
