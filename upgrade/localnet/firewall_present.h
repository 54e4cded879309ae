#pragma once
// Whether anything filters this network namespace's traffic, asked of the
// kernel without libnftables: a program that would add the TFTP helper's
// table only for a firewall (tftpscript) need not load libnftables, read
// the ruleset and start a signal thread on a PC that has none.

// True when the namespace has an nftables table of any family, or a
// table of the legacy iptables, and when the kernel's answer cannot be
// read (then a firewall may be there). False only when the kernel says
// that there is none. Needs CAP_NET_ADMIN to say false.
bool firewall_present();
