"""Simulated LED tile wall.

One process answers for every tile of a wall: each tile owns a UDP socket on port 6 bound to
its own network interface (set up by tests/support/wall_netns.py), so replies leave from the
tile's own address and MAC. The byte layouts here are written from the tiles' protocol on
their own, independently of the controller's packet code, so that a layout mistake cannot
hide on both sides.

Modules: protocol (packet layouts), description (wall description files), tile (one tile's
state and its packet handlers), bootloader (a tile's flash memory, loaders and block transfer),
server (sockets, timers and the control channel).
"""
