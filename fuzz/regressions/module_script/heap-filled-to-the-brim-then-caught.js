var kept = [], sizes = [1 << 23, 1 << 22, 1 << 21, 1 << 20, 1 << 19, 1 << 18, 1 << 17, 1 << 16, 1 << 14, 1 << 12, 1 << 10];
for (var s = 0; s < sizes.length; s++) try { for (;;) kept.push(new Uint8Array(sizes[s])); } catch (e) {}
try { for (var i = 0; ; i++) kept.push(new Array(i % 100)); } catch (e) {}
