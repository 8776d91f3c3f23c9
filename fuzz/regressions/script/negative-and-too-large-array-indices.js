var a = [1, 2, 3];
var s = 0;
for (var i = -3; i < 6; i++) s += a[i] === undefined ? 1 : 0;
a[-1] = 4; a[-0.5] = 5; a[4294967296] = 6; a[-Infinity] = 7;
s + a[-1] + a.length;
