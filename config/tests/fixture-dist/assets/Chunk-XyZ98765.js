import "./main-AbCd1234.js";
