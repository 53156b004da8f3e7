#!/usr/bin/env node
// Writes tests/core/http/url_cases.inc: each input's expected href by the reference URL parser.
// A result whose scheme is neither http nor https is expected to fail.
'use strict';

const fs = require('fs');
const path = require('path');
const { URL } = require('whatwg-url');

const groups = [
  {
    name: 'Trim',
    inputs: [
      '  http://example.com/  ', '\u0000\u001fhttp://a.com/\u001f ', 'ht\ttp://a.com/',
      'http://a.\nco\rm/p\tath', '\thttp://x/\t', 'http://x/ a b ', 'http://x/\u007f',
      '\u000bhttp://x/\u000c', 'http://x/?a\n#b\r', '\u00a0http://x/', 'http://x/\u00a0',
    ],
  },
  {
    name: 'Scheme',
    inputs: [
      'HTTP://A.COM', 'HtTpS://a.com', 'https://a.com:443/', 'http://a.com:80/', 'http://a.com:443/',
      'https://a.com:80', 'file:///etc/passwd', 'FILE://host/x', 'ws://a.com', 'wss://a.com',
      'ftp://a.com', 'mailto:a@b.c', 'javascript:alert(1)', 'data:text/plain,hi', 'foo://bar',
      'http+x://a', '1http://a', 'http//a.com', 'http:/a.com', 'http:a.com', 'http:\\\\a.com\\b',
      'https:\\/a.com', 'http:///a.com', 'http:////a.com/', 'blob:http://a.com/x', 'about:blank',
      'urn:isbn:1', '', ' ', 'http:', 'http://', 'https:///', 'http:?x', 'http:#x', 'h\u0000ttp://a',
      '\u00e9http://a', 'https.://a', 'ht-tp://a', 'http:/\\/a.com/', 'http:\\a.com',
    ],
  },
  {
    name: 'Userinfo',
    inputs: [
      'http://user@a.com', 'http://user:pass@a.com/', 'http://user:@a.com', 'http://:pass@a.com',
      'http://:@a.com', 'http://@a.com', 'http://a@b@c.com', 'http://a:b:c@d.com',
      'http://us er:pa ss@a.com', 'http://u%20r@a.com', 'http://\u00fc:\u00df@a.com',
      'http://u;=[]|^@a.com', 'http://a@/x', 'http://a@', 'http://a@:80', 'http://user@a.com:8080/p',
      'http://a:b@c:d@e/', 'http://us`er{}@a.com', 'http://u/ser@a.com', 'http://u?x@a.com',
      'http://u#x@a.com', 'http://u\\x@a.com', 'http://a:b@c.com:99', 'http://%40:%3A@a.com',
      'http://a%:b%zz@c.com', 'http://!$&\'()*+,~@a.com', 'http://a@@b.com', 'http://@@b.com',
      'http://a:@@b.com', 'https://u:p@[::1]:8443/x', 'http://u\u0000v@a.com',
    ],
  },
  {
    name: 'Idna',
    inputs: [
      'http://\u00c9XAMPLE.com', 'http://xn--nxasmq6b.com', 'http://XN--NXASMQ6B.com',
      'http://\u30c9\u30e1\u30a4\u30f3.\u30c6\u30b9\u30c8', 'http://fa\u00df.de',
      'http://\uff21\uff22\uff23.com', 'http://a\u3002b.com', 'http://a\uff0eb.com',
      'http://xn--a.com', 'http://xn--.com', 'http://xn--abc-.com', 'http://XN--a.com',
      'http://a.xn--b.c', 'http://a..b.com', 'http://.a.com', 'http://a.com.', 'http://a.com..',
      'http://-a.com', 'http://a-.com', 'http://ab--c.com', 'http://xn--ab--c.com', 'http://a_b.com',
      'http://a*b.com', 'http://a\u00adb.com', 'http://\u00ad/', 'http://\u00ad.\u00ad/',
      'http://\u200d.com', 'http://a\u200cb.com', 'http://\u05d0\u05d1.com', 'http://\u05d0a.com',
      'http://1\u05d0.com', 'http://\ufffd.com', 'http://xn--ls8h.la', 'http://\ud83d\udca9.la',
      'http://\u00df.com', 'http://\u0130.com', 'http://\u2260.com', 'http://a\u2488b.com',
      'http://%E2%80%8D.com', 'http://\u2167.com', 'http://x\u0301.com', 'http://\u0301x.com',
      'http://xn--zca.com', 'http://\u0627\u0644\u0639\u0631\u0628\u064a\u0629.com',
      'http://\u0627\u0644\u0639\u0631\u0628\u064a\u0629.a1', 'http://\ufeffa.com', 'http://a\ufeff.com',
      'http://\u03a3\u03b5\u03c1\u03b2.com', 'http://\u0633\u0644\u0627\u0645.\u0634\u0628\u0643\u0629',
      'http://\u4f8b\u3048.\u30c6\u30b9\u30c8/', 'http://xn--r8jz45g.xn--zckzah/',
      'http://\u0000.com', 'http://a\u180eb.com', 'http://\u1100\u1160.com', 'http://\ud800\udc00.com',
      'http://xn--xn--a.com', 'http://xn---a.com', 'http://\u00e0.xn--fa-hia.de',
      'http://A%C3%89.com', 'http://%c3%89.com', 'http://\u212a.com', 'http://\u01c5.com',
      'http://\ufdfa.com', 'http://\u2100.com', 'http://\u00bd.com', 'http://\u2024.com',
      'http://\ufe52.com', 'http://\u00e9-.com', 'http://-\u00e9.com', 'http://ab--\u00e9.com',
      'http://\u00e9--x.com', 'http://\u00e9.xn--a.com', 'http://\u00e9.xn--nxasmq6b.com',
      'http://xn--\u00e9.com', 'http://\u00e9..com', 'http://\u00e9.com.', 'http://.\u00e9',
      'http://\u00e9.xn--xn--a.com', 'http://\u00e9.XN--ZCA.com', 'http://\u00e9.xn--ab--c.com',
      'http://\u00e9.a_b*c', 'http://\u00e9 b.com', 'http://\u00e9%41.com', 'http://\u00e9.0x7f.1',
      'http://\uff10\uff58\uff43\uff10.\uff10\uff12\uff15\uff10.\uff10\uff11',
      'http://\u00e9.1', 'http://\u0669\u0661.com', 'http://a\u0669.com',
      'http://\u0627\u0031.com', 'http://\u00e9\u200d.com', 'http://\u0915\u094d\u200d.com',
      'http://\u00e9.xn--ls8h', 'http://\u00e9.xn--', 'http://\u00e9.xn--abc-',
      'http://\u3002/', 'http://\u3002\u3002/', 'http://\u00e9\uff61/', 'http://\u00ad.\u00e9/',
      'http://1a.\u05d0/', 'http://a1.\u05d0/', 'http://\u05d0.1a/', 'http://\u05d0.\u05d1/',
      'http://\u05d0-\u05d1.com', 'http://\u05d01.com', 'http://\u05d0\u0661\u0031.com',
      'http://\u00e9.%E3%80%82.com', 'http://%C2%AD', 'http://\u00e9%2e.com',
      'http://' + 'a'.repeat(64) + '.com/', 'http://' + 'abcdefghi.'.repeat(30) + 'com/',
      'http://' + '\u00e9'.repeat(70) + '.com/',
      'http://a.b.c.xn--pokxncvks', 'http://a.b.c.XN--pokxncvks', 'http://a.b.c.Xn--pokxncvks',
      'http://a.b.c.xN--pokxncvks', 'http://10.0.0.xn--pokxncvks', 'http://10.0.0.XN--pokxncvks',
      'http://\u1e9e.test', 'http://stra\u1e9ee.de', 'http://%E1%BA%9E.test',
    ],
  },
  {
    name: 'Forbidden',
    inputs: [
      'http://a b.com', 'http://a<b.com', 'http://a>b', 'http://a^b', 'http://a|b', 'http://a%b',
      'http://a%25b', 'http://a%2eb.com', 'http://%41.com', 'http://a%00b', 'http://a\u0000b',
      'http://a\u007fb', 'http://[a]', 'http://a[b', 'http://a]b', 'http://a"b', "http://a'b",
      'http://a`b', 'http://a{b}', 'http://a!$&()*+,;=b', 'http://%zz.com', 'http://%', 'http://a%2',
      'http://%ef%bc%85.com', 'http://%C3%A9.com', 'http://%ff.com', 'http://a\u0001b', 'http://a%09b',
      'http://a%20b', 'http://a%2fb', 'http://a%3Ab', 'http://a%40b', 'http://a:b', 'http://ex%61mple.com',
      'http://a%5Cb', 'http://a%7Cb', 'http://a%7Fb', 'http://a\u0080b', 'http://a\uff05b',
      'http://a~b', 'http://\u00a0.com', 'http://a\u3000b', 'http://%e3%80%82.com',
    ],
  },
  {
    name: 'Ipv4',
    inputs: [
      'http://0300.0250.0.1', 'http://192.168.0.1', 'http://192.168.0.1.', 'http://192.168.0.1..',
      'http://0xc0.0xa8.0x0.0x1', 'http://0XC0a80001', 'http://3232235521', 'http://192.11010049',
      'http://192.168.257', 'http://127.1', 'http://127.0.1', 'http://0', 'http://0x', 'http://0x.0x.0',
      'http://00', 'http://09', 'http://08.1', 'http://0x1g', 'http://1.2.3.4.5', 'http://1.2.3.256',
      'http://256.1.1.1', 'http://4294967295', 'http://4294967296', 'http://0xffffffff',
      'http://0x100000000', 'http://1.2.3.09', 'http://a.b.c.0x7f.1', 'http://a.1', 'http://1.a',
      'http://a.0x', 'http://a.09', 'http://foo.0x1g', 'http://1.2.3', 'http://999999999999999999999',
      'http://0x00000000000000000001', 'http://0000000000000000000001',
      'http://\uff11\uff12\uff17.\uff10.\uff10.\uff11', 'http://127.0.0.1:8080', 'http://%31%32%37.0.0.1',
      'http://127.0.0.1%2e', 'http://0.0.0.0', 'http://1.2.3.4.', 'http://.1.2.3', 'http://1..2.3',
      'http://1.2.3.4..', 'http://0x7fffffff', 'http://0.0x300', 'http://1.0x10000', 'http://1.65535',
      'http://1.65536', 'http://1.2.65535', 'http://1.2.256', 'http://1.16777215', 'http://1.16777216',
      'http://0x1.0x2.0x3.0x4', 'http://01.02.03.04', 'http://0X.1', 'http://1.2.3.0x', 'http://a.1.2.3',
      'http://1.2.3.4a', 'http://1.2.3.a4', 'http://example.123', 'http://example.0x1F',
      'http://example.1e', 'http://08', 'http://0x0x1', 'http://1.2.3.-4', 'http://1.2.3.+4',
      'http://0.0.0.0x100', 'http://\u0661.\u0662.\u0663.\u0664', 'http://1.2.3.4%2E',
    ],
  },
  {
    name: 'Ipv6',
    inputs: [
      'http://[::1]:80/', 'http://[::1]', 'http://[::]', 'http://[0:0:0:0:0:0:0:1]',
      'http://[1:0:0:2::3:0]', 'http://[1:0:0:0:2:0:0:0]', 'http://[1::2:0:0:3]',
      'http://[::ffff:192.168.0.1]', 'http://[::127.0.0.1]', 'http://[::1.2.3]', 'http://[::1.2.3.4.5]',
      'http://[::01.2.3.4]', 'http://[::1.2.3.256]', 'http://[1:2:3:4:5:6:7:8]',
      'http://[1:2:3:4:5:6:7:8:9]', 'http://[1:2:3:4:5:6:7::]', 'http://[::1:2:3:4:5:6:7]',
      'http://[1::2::3]', 'http://[:1]', 'http://[1:]', 'http://[12345::]', 'http://[FFFF::ABCD]',
      'http://[0:0:1:0:0:0:1:0]', 'http://[1:0:1:0:1:0:1:0]', 'http://[1:0:0:1:0:0:1:1]',
      'http://[::1', 'http://::1]', 'http://[::1]x', 'http://[::1]:', 'http://[::1]:65535',
      'http://[::%31]', 'http://[1:2:3:4:5:6:1.2.3.4]', 'http://[1:2:3:4:5:6:7:1.2.3.4]',
      'http://[ ::1]', 'http://[::1]]', 'http://[[::1]]', 'http://[]', 'http://[::1]/p?q#f',
      'http://[0::0:0:1.2.3.4]', 'http://[::1.]', 'http://[::.1]', 'http://[:::1]', 'https://[::1]:443/',
      'http://[v1.x]', 'http://[::1%25eth0]', 'http://[fe80::1]', 'http://[0001:02:003:0004::]',
      'http://[::0.0.0.0]', 'http://[::1.2.3.4x]', 'http://[1:2::3:4:1.2.3.4]', 'http://[::1]@a.com',
      'http://u@[::1]', 'http://[::1]:8a', 'http://[\uff1a\uff1a1]', 'http://[::1.02.3.4]',
      'http://[1.2.3.4]', 'http://[::1:2::]', 'http://[1:2:3:4:5:6:7:8::]', 'http://[::ffff:1.2.3.4:1]',
    ],
  },
  {
    name: 'Port',
    inputs: [
      'http://a.com:8080', 'http://a.com:080', 'http://a.com:0', 'http://a.com:65535',
      'http://a.com:65536', 'http://a.com:99999999999999999999', 'http://a.com:-1', 'http://a.com: 80',
      'http://a.com:80a', 'http://a.com:8 0', 'http://a.com:', 'http://a.com:/p', 'http://a.com::80',
      'http://a.com:1?x', 'http://a.com:1#x', 'http://a.com:1\\x', 'https://a.com:0443',
      'http://a.com:00080', 'http://:80', 'http://a.com:+80', 'http://a.com:\uff18\uff10',
      'http://a.com:8\t0', 'http://a.com:0000000000000000000000065535', 'https://a.com:443',
      'https://a.com:8443',
    ],
  },
  {
    name: 'Path',
    inputs: [
      'http://a.com/./b', 'http://a.com/../b', 'http://a.com/a/../../b', 'http://a.com/a/./b/.',
      'http://a.com/a/b/..', 'http://a.com/a/%2e/b', 'http://a.com/a/%2E%2e/b', 'http://a.com/a/.%2e/b',
      'http://a.com/a/%2e./b', 'http://a.com/a/%2e%2e', 'http://a.com/a/...', 'http://a.com/a/.../b',
      'http://a.com/a/..b', 'http://a.com/%2e%2e%2e', 'http://a.com/a//b', 'http://a.com//',
      'http://a.com/a/b/../..', 'http://a.com/a b', 'http://a.com/"<>`{}^|', 'http://a.com/\u00e9',
      'http://a.com/%zz%', 'http://a.com/%41', 'http://a.com/a?b', 'http://a.com/a#b',
      'http://a.com/\ud83d\ude00', 'http://a.com/\u0000', 'http://a.com/[]@:;=!$&\'()*+,~',
      'http://a.com/a\\b\\..\\c', 'http://a.com/.', 'http://a.com/..', 'http://a.com/./',
      'http://a.com/%2e', 'http://a.com/a/.?q', 'http://a.com/a/..#f', 'http://a.com?q',
      'http://a.com#f', 'http://a.com', 'http://a.com/a%2fb', 'http://a.com/\ufeff',
      'http://a.com/a/%2e%2E/%2E./b', 'http://a.com/.%2E', 'http://a.com/..%2f', 'http://a.com/a/.\\b',
      'http://a.com/a/..\\', 'http://a.com/\u00e9/%C3%A9', 'http://a.com/\u0001\u001f\u007f',
      'http://a.com/' + 'x/'.repeat(100), 'http://a.com/' + '../'.repeat(20) + 'x',
    ],
  },
  {
    name: 'Query',
    inputs: [
      'http://a.com/?a=b&c=d', 'http://a.com/? a"<>\'`{}', 'http://a.com/?\u00e9', 'http://a.com/?#',
      'http://a.com/??', 'http://a.com/?a#b#c', 'http://a.com/?%zz', 'http://a.com/?a=b c',
      'http://a.com/?\u0000', 'http://a.com/?a\\b', 'http://a.com/?a/b?c', 'http://a.com/?^|[]',
      'http://a.com?', 'http://a.com/?\u007f', 'http://a.com/?+%20+', 'http://a.com/?\ud83d\ude00',
    ],
  },
  {
    name: 'Fragment',
    inputs: [
      'http://a.com/#', 'http://a.com/#a b', 'http://a.com/#\u00e9', 'http://a.com/#"<>`\'',
      'http://a.com/##', 'http://a.com/#?x', 'http://a.com/#%zz', 'http://a.com/#\u0000',
      'http://a.com/#{}|^', 'http://a.com/#\\', 'http://a.com#', 'http://a.com/#\u007f',
    ],
  },
  {
    name: 'RelativePage',
    base: 'http://example.com/a/b/c?q=1#frag',
    inputs: [
      '/x', 'x', './x', '../x', '../../../../x', '//other.com/y', '//other.com', '///x', '?q2', '#f2',
      '', ' ', 'http:foo', 'http:/foo', 'http://foo', 'https:foo', 'HTTP:foo', '\\x', '\\\\other\\y',
      '/\\x', '..', '.', 'x/..', 'x?y#z', '?', '#', ';x', 'a:b', 'mailto:x', 'file:x',
      'javascript:void(0)', '//user@h/', '//[::1]/', '//h:99/', '//h:80/', '%2e%2e/x', 'g;x=1/../y',
      'g?y/./x', 'g#s/../x', 'http:', 'https:', 'http:?x', 'http:#x', 'https:#x', '/', '//', '///',
      '////', 'x:y', 'c:\\x', '\t/x\n', 'http:\\\\h\\x', 'http:/\\h', 'http:\\x', '//h\\x', '/..',
      '/../..', '%2e', 'x/%2e%2e', '.x', '..x', 'x y', '?a b', '#a b', '//a b/', '//%', '// h',
      '//h:', '//h:x', '//@h', '//u:p@h', '\u00e9', '//\u00e9', 'data:,x', 'ftp://h', '1:x',
      'ws:x', 'http:\u00e9',
    ],
  },
  {
    name: 'RelativeSecure',
    base: 'https://user:pw@example.org:8443/dir/file.html?x=1',
    inputs: [
      'other.html', '/abs', '//h2/', '?y', '#z', '', '../up', 'http:rel', 'https:rel', 'https://h3',
      'https:/rel', 'http:/rel', '//h2:443/', '//h2:8443', 'HTTPS:rel', '.', './',
    ],
  },
  {
    name: 'RelativeHost',
    base: 'http://[::1]/',
    inputs: ['x', '//127.1/', '..', '?', 'http:x', '#y', '//0x7f.1:8080/z'],
  },
  {
    name: 'RelativeRoot',
    base: 'http://a.com',
    inputs: ['..', 'b', '../../b', '', '/', '?x', '//'],
  },
  {
    name: 'RelativeDirectory',
    base: 'http://h/a/b/',
    inputs: ['../..', './', 'c/./d/../e', '..', '../', '.', 'c', '%2e%2E', '%2E/c', 'c/..', 'c/.'],
  },
];

// Inputs where the expected result is ours, not the reference's, and why.
const divergences = new Map([
  // ICU's Unicode 15.0 mapping table disallows these; the reference's newer data ignores them.
  ['http://a\u180eb.com', 'Unicode 15.0 IDNA data: U+180E is disallowed'],
  ['http://\u1100\u1160.com', 'Unicode 15.0 IDNA data: U+1160 is disallowed'],
  // The reference only lower-cases an ASCII host; here its "xn--" labels must decode to a valid
  // label, as the web-platform-tests expect.
  ...[
    'http://xn--a.com', 'http://xn--.com', 'http://xn--abc-.com', 'http://XN--a.com',
    'http://a.xn--b.c', 'http://xn--ab--c.com', 'http://xn--xn--a.com', 'http://xn---a.com',
    'http://a.b.c.xn--pokxncvks', 'http://a.b.c.XN--pokxncvks', 'http://a.b.c.Xn--pokxncvks',
    'http://a.b.c.xN--pokxncvks', 'http://10.0.0.xn--pokxncvks', 'http://10.0.0.XN--pokxncvks',
  ].map((input) => [input, 'an ASCII host\'s "xn--" label is decoded and checked']),
]);

function cppString(text) {
  let out = '"';
  for (const byte of Buffer.from(text, 'utf8')) {
    if (byte >= 0x20 && byte <= 0x7e && byte !== 0x22 && byte !== 0x5c) {
      out += String.fromCharCode(byte);
    } else {
      out += '\\' + byte.toString(8).padStart(3, '0');
    }
  }
  return out + '"sv';
}

function expected(input, base) {
  let url;
  try {
    url = base === undefined ? new URL(input) : new URL(input, base);
  } catch {
    return { href: null, note: 'invalid' };
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') {
    return { href: null, note: 'not http(s): ' + url.href };
  }
  return { href: url.href };
}

const lines = [
  '// Generated by tests/urls/generate.js from the reference URL parser; do not edit.',
  '// {name, input, base (empty: none), parses, href}',
];
const seen = new Set();
for (const group of groups) {
  group.inputs.forEach((input, index) => {
    const key = JSON.stringify([input, group.base]);
    if (seen.has(key)) throw new Error('duplicate input in ' + group.name + ': ' + key);
    seen.add(key);
    const result = divergences.has(input)
      ? { href: null, note: 'differs from the reference: ' + divergences.get(input) }
      : expected(input, group.base);
    const name = `${group.name}${index + 1}`;
    const base = cppString(group.base ?? '');
    const href = cppString(result.href ?? '');
    const ok = result.href === null ? 'false' : 'true';
    const note = result.note ? `  // ${result.note.replace(/[^\x20-\x7e]/g, '?')}` : '';
    lines.push(`{"${name}", ${cppString(input)}, ${base}, ${ok}, ${href}},${note}`);
  });
}
const target = path.join(__dirname, '..', 'core', 'http', 'url_cases.inc');
fs.writeFileSync(target, lines.join('\n') + '\n');
console.log(`wrote ${lines.length - 2} cases to ${path.relative(process.cwd(), target)}`);
