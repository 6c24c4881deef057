# The two commands of the README. Both install missing Debian packages when run as root.
.PHONY: demo test

demo:
	scripts/demo

test:
	scripts/test
