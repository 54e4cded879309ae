"""A simulated router/gateway for tests and demos, and the pieces that the
package's local TFTP server stand-in (tools/imgserv) shares with it."""
