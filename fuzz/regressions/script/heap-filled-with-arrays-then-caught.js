var kept = []; try { for (var i = 0; ; i++) kept.push(new Array(i % 100)); } catch (e) {}
